// An open board as the quon_hal stand-in hands it out, and the board
// operations that are not DMA or queues: board information, designs,
// registers, the user data area, LEDs and clocks.
#pragma once

#include "Board.h"
#include "Dma.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quon::sim {

constexpr uint32_t kDeviceMagic = 0x51534456;  // "QSDV"

class Device {
public:
    explicit Device(Board& board);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Null for a null pointer or an object that is not an open device.
    static Device* from(const void* handle);

    Board& board() const { return *board_; }
    uint32_t serial() const { return serial_; }
    // This handle as the owner of the runs it starts.
    dma::Owner owner() const;

    int32_t infoInt(const char* key) const;
    // Library-owned text, valid while the device is open (content may change).
    const char* infoString(const char* key);
    int setParamInt(const char* key, int32_t value);
    int setParamString(const char* key, const char* value);

    int configure(const void* design, bool slave);
    int unload();
    int release();
    int reconfigure(int partition);

    int registerWrite(int address, uint64_t value);
    int registerRead(int address, uint64_t* value);

    int readConfig(void* buffer, uint32_t size, uint32_t tag, uint32_t offset);
    int writeConfig(const void* buffer, uint32_t size, uint32_t tag, uint32_t offset);
    int eraseConfig(uint32_t tag);

    // Heads associated with other processes' memory (board sharing).
    int associate(uint64_t ref, int32_t processId, int count);
    int dissociate(uint64_t ref, int32_t processId);
    Head* associated(uint64_t ref, int32_t processId);

    std::atomic<int> references{1};  // QHalGetDevice / QHalPutDevice

private:
    uint32_t magic_ = kDeviceMagic;
    Board* board_;
    uint32_t serial_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<std::array<char, kTextMax>>> texts_;
    std::map<std::pair<uint64_t, int32_t>, Head*> associations_;
};

// Index of a register address: plain numbers, and numbers above 1000000 as
// some callers form them (1000000 + number); -1 outside the register file.
int registerIndex(int address);

}  // namespace quon::sim
