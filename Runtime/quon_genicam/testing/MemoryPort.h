#pragma once
// The GenApi port of a node map built over a test camera's memory.
#include "CameraMemory.h"
#include "GenApi.h"

namespace quon::genicam::testing {

class MemoryPort : public GenApi::IPort {
public:
    explicit MemoryPort(CameraMemory& memory) : memory_(memory) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override { memory_.Read(buffer, address, length); }
    void Write(const void* buffer, int64_t address, int64_t length) override { memory_.Write(buffer, address, length); }

private:
    CameraMemory& memory_;
};

}  // namespace quon::genicam::testing
