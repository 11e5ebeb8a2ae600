#pragma once
// A port over a test camera's memory that counts the reads at each address.
#include "MemoryPort.h"

#include <map>

namespace quon::genicam::testing {

class CountingPort : public MemoryPort {
public:
    using MemoryPort::MemoryPort;
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        ++readsAt[address];
        MemoryPort::Read(buffer, address, length);
    }
    std::map<int64_t, int> readsAt;
};

}  // namespace quon::genicam::testing
