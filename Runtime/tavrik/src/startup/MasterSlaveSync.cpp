#include "MasterSlaveSync.h"

#include "RuntimeDir.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quon::runtime {
namespace {

std::atomic<MasterSlaveSync*> processSync{nullptr};

std::string slotLockPath(const std::string& masterId, unsigned k)
{
    return templates::platform::runtimeDir() + "/" +
           templates::platform::sanitizeObjectName("quon_tavrik_mssync_" + masterId + "_slave" + std::to_string(k)) +
           ".lock";
}

int flockRetry(int fd, int op)
{
    int r;
    do
        r = ::flock(fd, op);
    while (r != 0 && errno == EINTR);
    return r;
}

}  // namespace

MasterSlaveSync::MasterSlaveSync(uint32_t flags, const std::string& masterId, const std::string& mutexName,
                                 const std::string& mappingName)
    : SharedMemoryArray<char>(mutexName, mappingName, blockSize), flags_(flags), masterId_(masterId)
{
}

MasterSlaveSync::~MasterSlaveSync()
{
    {
        templates::patterns::SharedMemoryGuard guard(this);
        if (flags_ & startupflags::master)
            resetMaster();
        if (flags_ & startupflags::slave)
            unregisterSlave();
    }
    if (slotLockFd_ >= 0)
        ::close(slotLockFd_);
}

void MasterSlaveSync::prepareMaster(uint8_t expectedSlaves)
{
    byte(0) = 1;
    byte(1) = expectedSlaves;
}

void MasterSlaveSync::markMasterReady() { byte(0) = 2; }

void MasterSlaveSync::resetMaster() { byte(0) = 0; }

// A slave holds a lock file for its slot while it lives, so the group can
// tell a slot whose process died (the kernel drops the lock) from one whose
// process is still starting.
void MasterSlaveSync::holdSlot(unsigned k)
{
    if (slotLockFd_ >= 0)
        ::close(slotLockFd_);
    slotLockFd_ = ::open(slotLockPath(masterId_, k).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (slotLockFd_ >= 0)
        flockRetry(slotLockFd_, LOCK_SH);
}

bool MasterSlaveSync::slotOwnerAlive(unsigned k) const
{
    int fd = ::open(slotLockPath(masterId_, k).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool alive = flockRetry(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return alive;
}

bool MasterSlaveSync::registerSlave()
{
    if (byte(2) >= maxSlaves)
        return false;
    unsigned k = slaveNumber();
    if (k == 0) {
        for (unsigned candidate = 1; candidate <= maxSlaves && k == 0; ++candidate)
            if (slot(candidate) == 0)
                k = candidate;
        if (k == 0)
            return false;  // every slot taken through given numbers
        flags_ = (flags_ & ~startupflags::slaveNumberMask) | (k << startupflags::slaveNumberShift);
    }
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

void MasterSlaveSync::unregisterSlave()
{
    unsigned k = slaveNumber();
    if (k == 0)
        return;
    if (byte(2) > 0)
        --byte(2);
    slot(k) = 0;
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
