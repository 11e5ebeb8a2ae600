#pragma once
// Start-up order of the processes that share one board: the master opens its
// grabber first, then the slaves in the order of their slave numbers. All
// processes of a group open one small shared block under one named lock,
// both named after the group's master id. The block operations require the
// caller to hold the lock (SharedMemoryGuard); the destructor takes it itself.
#include "PresenceFile.h"
#include "SharedMemory.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quon::runtime {

namespace startupflags {
constexpr uint32_t modeMask = 0x3;
constexpr uint32_t master = 0x1;
constexpr uint32_t slave = 0x2;
constexpr uint32_t releaseOnOpen = 1u << 4;
constexpr unsigned slaveNumberShift = 12;
constexpr uint32_t slaveNumberMask = 0x3Fu << slaveNumberShift;
constexpr unsigned expectedSlavesShift = 22;
constexpr uint32_t expectedSlavesMask = 0x3Fu << expectedSlavesShift;
}  // namespace startupflags

// The group's block: byte 0 the master's state, 1 the expected slaves, 2
// the registered ones, 3.. a slot per slave number.
struct MasterSlaveBlock {
    static constexpr bool safeBetweenProcesses = true;
    uint8_t bytes[66];
};

class MasterSlaveSync : public templates::platform::SharedMemory<MasterSlaveBlock> {
public:
    static constexpr size_t blockSize = sizeof(MasterSlaveBlock);
    static constexpr unsigned maxSlaves = 63;

    MasterSlaveSync(uint32_t flags, const std::string& masterId, const std::string& mutexName,
                    const std::string& mappingName);
    ~MasterSlaveSync() override;

    // Starts a master's round from the slaves that are there: slots whose
    // slaves have all ended are freed and the count is theirs less.
    void prepareMaster(uint8_t expectedSlaves);
    void markMasterReady();
    void resetMaster();
    // Takes the given slave number, else the first free slot, else the first
    // slot whose slaves have all ended; false when live slaves hold all 63.
    // Without a master, slots whose slaves have all ended are freed first.
    bool registerSlave();
    bool isSlaveTurn();
    void markSlaveStarted();
    // The slave leaves: for the rest of the master's round its slot counts as
    // started and keeps its place in the count, so that it holds up none of
    // the slaves after it.
    void unregisterSlave();

    uint32_t flags() const { return flags_; }
    unsigned slaveNumber() const { return (flags_ & startupflags::slaveNumberMask) >> startupflags::slaveNumberShift; }
    const std::string& masterId() const { return masterId_; }

private:
    uint8_t& byte(size_t offset) const { return object().bytes[offset]; }
    uint8_t& slot(unsigned k) const { return byte(k + 2); }
    bool slotOwnerAlive(unsigned k) const;
    bool slotLeft(unsigned k) const;
    void forgetLeftSlots();
    unsigned openSlot() const;
    void holdSlot(unsigned k);
    void releaseSlot();

    uint32_t flags_;
    std::string masterId_;
    std::unique_ptr<templates::platform::PresenceFile> slotHold_;  // while this process owns a slave slot
};

// The process's object; created on the first call with a master id (null when
// it cannot be made). Calls without a master id only look it up.
MasterSlaveSync* getMasterSlaveSync(uint32_t flags, const char* masterId);
std::string getMasterSlaveSyncName();
// Deletes the process's object (library release).
void releaseMasterSlaveSync();

}  // namespace quon::runtime
