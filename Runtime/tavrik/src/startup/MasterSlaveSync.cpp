#include "MasterSlaveSync.h"

#include "PresenceFile.h"

#include <atomic>
#include <stdexcept>

namespace quon::runtime {
namespace {

std::atomic<MasterSlaveSync*> processSync{nullptr};

// The presence file of slave slot k: held by the slaves in it.
std::string slotName(const std::string& masterId, unsigned k)
{
    return "quon_tavrik_mssync_" + masterId + "_slave" + std::to_string(k);
}

}  // namespace

MasterSlaveSync::MasterSlaveSync(uint32_t flags, const std::string& masterId, const std::string& mutexName,
                                 const std::string& mappingName)
    : SharedMemory(mutexName, mappingName), flags_(flags), masterId_(masterId)
{
}

// Beside a stopped holder of the block's lock the slot stays as it is: the
// next master's round counts it as left once this process has ended.
MasterSlaveSync::~MasterSlaveSync()
{
    try {
        templates::patterns::SharedMemoryGuard guard(this);
        if (flags_ & startupflags::master)
            resetMaster();
        if (flags_ & startupflags::slave)
            unregisterSlave();
        releaseSlot();
    } catch (const templates::platform::LockHolderStopped&) {
    }
}

// A master's round starts from the slaves that are there: the slots of
// slaves that ended (or died) in an earlier round count for nothing, so that
// the expected count and the order wait for the slaves still to come.
void MasterSlaveSync::forgetLeftSlots()
{
    uint8_t registered = 0;
    for (unsigned k = 1; k <= maxSlaves; ++k) {
        if (slotLeft(k))
            slot(k) = 0;
        registered += slot(k) != 0;
    }
    byte(2) = registered;
}

void MasterSlaveSync::prepareMaster(uint8_t expectedSlaves)
{
    forgetLeftSlots();
    byte(0) = 1;
    byte(1) = expectedSlaves;
}

void MasterSlaveSync::markMasterReady() { byte(0) = 2; }

void MasterSlaveSync::resetMaster() { byte(0) = 0; }

// A slave holds the presence file of its slot while it lives (until its
// library copy ends), so the group can tell a slot whose process died (the
// kernel drops the hold) from one whose process is still starting. The
// files are made, looked at and removed only under the group's lock:
// whoever finds a file that nobody holds any more (its last slave left or
// died) removes it.
void MasterSlaveSync::holdSlot(unsigned k)
{
    releaseSlot();
    try {
        slotHold_ = std::make_unique<templates::platform::PresenceFile>(slotName(masterId_, k));
    } catch (const std::runtime_error&) {
        // Without it the slot only looks left to the others sooner.
    }
}

void MasterSlaveSync::releaseSlot() { slotHold_.reset(); }

bool MasterSlaveSync::slotOwnerAlive(unsigned k) const
{
    return templates::platform::presenceHeld(slotName(masterId_, k));
}

// A taken slot whose slaves have all ended (or died) holds no one up and
// may go to a new slave; it keeps its place in the count.
bool MasterSlaveSync::slotLeft(unsigned k) const { return slot(k) != 0 && !slotOwnerAlive(k); }

// A slave without a number takes the first free slot, so that it comes after
// the slaves already waiting; only when none is free, the first slot whose
// slaves have all left.
unsigned MasterSlaveSync::openSlot() const
{
    for (unsigned k = 1; k <= maxSlaves; ++k)
        if (slot(k) == 0)
            return k;
    for (unsigned k = 1; k <= maxSlaves; ++k)
        if (slotLeft(k))
            return k;
    return 0;
}

bool MasterSlaveSync::registerSlave()
{
    // Without a master the next round has not begun: what is left of the
    // last one goes before this slave takes its slot.
    if (byte(0) == 0)
        forgetLeftSlots();
    const unsigned k = slaveNumber() != 0 ? slaveNumber() : openSlot();
    if (k == 0)
        return false;  // every slot held by a live slave
    if (byte(2) >= maxSlaves && !slotLeft(k))
        return false;
    flags_ = (flags_ & ~startupflags::slaveNumberMask) | (k << startupflags::slaveNumberShift);
    if (slot(k) == 0)
        ++byte(2);
    slot(k) = 1;
    holdSlot(k);
    return true;
}

bool MasterSlaveSync::isSlaveTurn()
{
    if (byte(0) != 2)
        return false;
    if (static_cast<int8_t>(byte(1)) > static_cast<int8_t>(byte(2)))
        return false;
    const unsigned k = slaveNumber();
    for (unsigned j = 1; j < k && j <= maxSlaves; ++j) {
        if (slot(j) == 2)
            continue;
        // A slave that died while registered will never start: count it as
        // started so that the slaves after it are not held up for ever.
        if (slot(j) == 1 && !slotOwnerAlive(j)) {
            slot(j) = 2;
            continue;
        }
        return false;
    }
    return true;
}

void MasterSlaveSync::markSlaveStarted()
{
    if (unsigned k = slaveNumber(); k != 0)
        slot(k) = 2;
}

// A slave that ends must not hold up those after it: its slot counts as
// started for the rest of the master's round (a new master frees it), and it
// keeps its place in the count, as the slot of a slave that died does.
// Freeing the slot instead would leave the next slave waiting for a slave
// with this number that may never come again. A slot still shared with a
// live slave of the same number stays as that one has it.
void MasterSlaveSync::unregisterSlave()
{
    const unsigned k = slaveNumber();
    releaseSlot();
    if (k != 0 && slotLeft(k))
        slot(k) = 2;
}

MasterSlaveSync* getMasterSlaveSync(uint32_t flags, const char* masterId)
{
    if (MasterSlaveSync* existing = processSync.load(std::memory_order_acquire); existing || !masterId)
        return existing;
    const std::string id = masterId;
    try {
        auto* created = new MasterSlaveSync(flags, id, "quon_tavrik_mssync_" + id + "_lock",
                                            "quon_tavrik_mssync_" + id + "_shm");
        MasterSlaveSync* expected = nullptr;
        if (!processSync.compare_exchange_strong(expected, created)) {
            delete created;
            return expected;
        }
        return created;
    } catch (...) {
        return nullptr;
    }
}

std::string getMasterSlaveSyncName()
{
    MasterSlaveSync* sync = processSync.load(std::memory_order_acquire);
    return sync ? sync->masterId() : std::string();
}

void releaseMasterSlaveSync() { delete processSync.exchange(nullptr); }

}  // namespace quon::runtime
