/*
 * Carries out the calls made on one open board handle. Constructing a Device enters it in a
 * registry of this process, and Device::from finds it there before it is used. Designs,
 * partitions, text and the user area are kept in the shared BoardState and changed under the board
 * lock, while registers are read and written atomically without it. Loading, unloading and
 * reconfiguring first have the DMA layer end the runs, and give up if another handle has one
 * going. The handle's own mutex guards only its text slots and its associated heads.
 */
#include "Device.h"

#include "ClhsCore.h"
#include "CxpCore.h"
#include "GigeBoard.h"
#include "PerProcess.h"
#include "ProcessId.h"
#include "Queues.h"
#include "quon_sim_board.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace quon::sim {
namespace {

constexpr uint32_t kUserTag = 0x55534552;  // "USER"

// The devices this process opened; a fork child's calls on its parent's
// devices find none.
struct LiveDevices {
    std::mutex mutex;
    std::set<const void*> devices;
};

LiveDevices& live()
{
    static PerProcess<LiveDevices> registry;
    return registry.get();
}

// Numbers the handles within this process; together with the process identity the serial forms the
// dma::Owner, so two handles of one process count as different owners.
std::atomic<uint32_t> nextSerial{1};


}  // namespace

int registerIndex(int address)
{
    // Both address forms lead to one register: 1000005 becomes 5, the same index as a plain 5. A
    // negative number, or one still at or above kRegisters, gives -1.
    if (address >= 1000000)
        address -= 1000000;
    return address >= 0 && static_cast<uint32_t>(address) < kRegisters ? address : -1;
}

Device::Device(Board& board) : board_(&board), serial_(nextSerial++)
{
    LiveDevices& l = live();
    std::lock_guard<std::mutex> guard(l.mutex);
    l.devices.insert(this);
}

Device::~Device()
{
    {
        LiveDevices& l = live();
        std::lock_guard<std::mutex> guard(l.mutex);
        // Leaves the registry first, so that from() already refuses the handle while the steps
        // below give back what it holds.
        l.devices.erase(this);
    }
    // A free does not wait for a stopped holder of the board's lock: what
    // it cannot give back then stays named by this process until it ends,
    // when every record of it is free again.
    auto unlessStopped = [](auto&& step) {
        try {
            step();
        } catch (const BoardHolderStopped&) {
        }
    };
    // Each step is guarded on its own: a stopped lock holder met in one does not keep the later
    // ones from being tried.
    unlessStopped([&] { queues::releaseAll(*board_, serial_); });
    // Clears the owner of the channels this handle started, without stopping them. A run with no
    // known owner no longer makes start or stopAllFor refuse other handles.
    unlessStopped([&] { dma::releaseOwner(*board_, owner()); });
    // These heads are proxies made by dma::associate, so freeing one drops only the local record;
    // the slot and runs of the memory's owner stay untouched.
    for (auto& association : associations_)
        unlessStopped([&] { dma::freeHead(association.second); });
    magic_ = 0;
}

dma::Owner Device::owner() const
{
    return {currentProcess(), serial_};
}

Device* Device::from(const void* handle)
{
    if (!handle)
        return nullptr;
    LiveDevices& l = live();
    std::lock_guard<std::mutex> guard(l.mutex);
    // The address is looked up before anything behind it is read, so a pointer to a closed device
    // is refused without touching its memory.
    if (!l.devices.count(handle))
        return nullptr;
    auto* d = static_cast<Device*>(const_cast<void*>(handle));
    return d->magic_ == kDeviceMagic ? d : nullptr;
}

int32_t Device::infoInt(const char* key) const
{
    if (!key)
        return dma::kInvalidArgument;
    const std::string k = key;
    BoardState& st = board_->state();
    if (k == "board/partitions/warmboot") {
        Board::Lock lock(*board_);
        return static_cast<int32_t>(st.currentPartition);
    }
    // The answer is a process id, or 0 when no run is going; channel -1 asks about the whole
    // board.
    if (k == "dma/holder")
        return dma::runningFor(*board_, -1);
    if (k.rfind("dma/holder/", 0) == 0) {
        const std::string n = k.substr(std::strlen("dma/holder/"));
        // At most three digits are accepted, so std::stoi can neither throw nor overflow:
        // "dma/holder/2" asks about channel 2, while "dma/holder/1234" gives -1, as an unknown key
        // does.
        if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return dma::runningFor(*board_, std::stoi(n));
    }
    const auto& ints = board_->config().infoInt;
    auto it = ints.find(k);
    return it == ints.end() ? -1 : static_cast<int32_t>(it->second);
}

const char* Device::infoString(const char* key)
{
    if (!key)
        return nullptr;
    const std::string k = key;
    std::string value;
    if (k == "applet/uuid") {
        // This lock ends with its block, before mutex_ is taken. associate and dissociate take the
        // two in the opposite order, mutex_ first, so holding both here could deadlock.
        Board::Lock lock(*board_);
        value = board_->state().appletUuid;
    } else {
        const auto& texts = board_->config().infoString;
        auto it = texts.find(k);
        if (it == texts.end())
            return nullptr;
        value = it->second;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // One buffer per key, made on first use and rewritten in place afterwards, so a pointer
    // returned earlier stays valid and shows the newer text.
    auto& slot = texts_[k];
    if (!slot)
        slot = std::make_unique<std::array<char, kTextMax>>();
    copyText(slot->data(), slot->size(), value.c_str());
    return slot->data();
}

int Device::setParamInt(const char* key, int32_t value)
{
    if (!key)
        return dma::kInvalidArgument;
    if (std::strcmp(key, "board/partitions/warmboot") == 0) {
        // Only the selection is stored here; no design is loaded and no run ends, unlike in
        // reconfigure. With two partitions, 0 and 1 are accepted.
        if (value < 0 || static_cast<size_t>(value) >= board_->config().partitions.size())
            return dma::kInvalidArgument;
        Board::Lock lock(*board_);
        board_->state().currentPartition = static_cast<uint32_t>(value);
        return dma::kOk;
    }
    return dma::kInvalidArgument;
}

int Device::setParamString(const char* key, const char* value)
{
    if (!key || !value)
        return dma::kInvalidArgument;
    if (std::strcmp(key, "applet/uuid") != 0)
        return dma::kInvalidArgument;
    // Text that would not fit with its terminator is refused, not cut. A slave's configure
    // compares its bitstream id with this text, so setting it also changes which designs can
    // attach.
    if (std::strlen(value) >= kTextMax)
        return dma::kInvalidArgument;
    Board::Lock lock(*board_);
    copyText(board_->state().appletUuid, kTextMax, value);
    return dma::kOk;
}

int Device::configure(const void* handle, bool slave)
{
    auto* design = static_cast<const QuonSimDesign*>(handle);
    // The magic and layout are checked before the other fields are used, since those can be read
    // only if the caller's structure has this layout.
    if (!design || design->magic != QUON_SIM_DESIGN_MAGIC || design->layout != QUON_SIM_DESIGN_LAYOUT)
        return dma::kInvalidArgument;
    const uint32_t type = board_->config().type;
    // A count of 0 means the design names no board types and is accepted on any. A positive count
    // with a null list fits none and is refused.
    if (design->boardTypeCount > 0) {
        bool fits = false;
        for (uint32_t i = 0; i < design->boardTypeCount && design->boardTypes; ++i)
            fits = fits || design->boardTypes[i] == type;
        if (!fits)
            return dma::kInvalidArgument;  // no configuration for this board type
    }
    const char* bitstream = design->bitstreamId ? design->bitstreamId : "";
    if (slave) {
        // Attach to what runs; the master loaded it.
        Board::Lock lock(*board_);
        BoardState& st = board_->state();
        if (!st.designLoaded || std::strcmp(st.appletUuid, bitstream) != 0)
            return dma::kInvalidArgument;
        ++st.slaves;
    } else {
        // Loading a design ends every run; not one that another handle has going.
        if (const int refused = dma::stopAllFor(*board_, owner(), dma::kBoardLocked))
            return refused;
        // dma::stopAllFor takes the board lock itself, so it is called before this one is taken.
        // When it refuses, no design field has been changed yet.
        Board::Lock lock(*board_);
        BoardState& st = board_->state();
        st.designLoaded = 1;
        st.slaves = 0;
        copyText(st.appletUuid, kTextMax, bitstream);
        copyText(st.designId, kTextMax, design->designId);
        copyText(st.designName, kTextMax, design->name);
        st.eventCount = 0;
        // The table is rebuilt from empty; events beyond kMaxEvents are dropped without an error,
        // and eventCount tells how many were kept.
        for (uint32_t i = 0; i < design->eventCount && design->events && i < kMaxEvents; ++i) {
            const QuonSimEvent& e = design->events[i];
            BoardEvent& kept = st.events[st.eventCount++];
            copyText(kept.name, kTextMax, e.name ? e.name : "");
            kept.group = e.group;
            kept.member = e.member;
            kept.payloadWords = e.payloadWords;
            kept.kind = e.kind;
            kept.enableRegister = e.enableRegister;
        }
        for (uint32_t i = 0; i < design->registerCount && design->registers; ++i) {
            // Initial values go through the same address mapping as registerWrite, but straight
            // into the register array. An address outside the register file is skipped, and the
            // load still succeeds.
            const int r = registerIndex(static_cast<int>(design->registers[i].number));
            if (r >= 0)
                st.registers[r] = design->registers[i].initialValue;
        }
        // Bounded by both sides: a design with four DMA channels on a board with two sets only the
        // first two.
        for (uint32_t c = 0; c < design->dmaCount && c < st.dmaChannels; ++c)
            st.channels[c].settings = design->frames[c];
        trigger::resetLocked(st);
    }
    // Records in the caller's design which boards took it, for masters and slaves alike: board 3
    // sets bit 3, value 8. The atomic OR keeps other boards' bits; an index from 64 up has no bit.
    // The design must therefore lie in writable memory.
    if (board_->index() < 64)
        __atomic_fetch_or(&const_cast<QuonSimDesign*>(design)->configuredBoards, 1ull << board_->index(),
                          __ATOMIC_RELEASE);
    return dma::kOk;
}

int Device::unload()
{
    // Runs of other handles are looked for before any run is stopped, so a refusal leaves them all
    // going.
    if (const int refused = dma::stopAllFor(*board_, owner(), dma::kBoardLocked))
        return refused;
    Board::Lock lock(*board_);
    BoardState& st = board_->state();
    st.designLoaded = 0;
    st.slaves = 0;
    st.appletUuid[0] = st.designId[0] = st.designName[0] = '\0';
    st.eventCount = 0;
    trigger::resetLocked(st);
    return dma::kOk;
}

int Device::release()
{
    Board::Lock lock(*board_);
    // Kept from going below zero, because configure, unload and reconfigure set the count to 0
    // while slaves may still have their release to come.
    if (board_->state().slaves > 0)
        --board_->state().slaves;
    return dma::kOk;
}

int Device::reconfigure(int partition)
{
    const BoardConfig& cfg = board_->config();
    if (!cfg.reconfigurable)
        return dma::kNotImplemented;
    if (partition < 0 || static_cast<size_t>(partition) >= cfg.partitions.size())
        return dma::kInvalidArgument;
    // Same check as in configure and unload, but a foreign run is reported as kInUse here instead
    // of kBoardLocked.
    if (const int refused = dma::stopAllFor(*board_, owner(), dma::kInUse))
        return refused;
    Board::Lock lock(*board_);
    BoardState& st = board_->state();
    st.currentPartition = static_cast<uint32_t>(partition);
    ++st.reconfigurations;
    st.designLoaded = 0;
    st.slaves = 0;
    copyText(st.appletUuid, kTextMax, cfg.partitions[partition].appUuid.c_str());
    copyText(st.designName, kTextMax, cfg.partitions[partition].designName.c_str());
    st.designId[0] = '\0';
    st.eventCount = 0;  // a partition's design brings no event table
    return dma::kOk;
}

int Device::registerWrite(int address, uint64_t value)
{
    const int r = registerIndex(address);
    if (r < 0)
        return dma::kInvalidArgument;
    // The modules are asked in turn, and the first that claims the register ends the call; the
    // plain store below is reached only when none does.
    if (cxp::registerWrite(*board_, r, value) || clhs::registerWrite(*board_, r, value) ||
        gige::registerWrite(*board_, r, value))
        return dma::kOk;
    __atomic_store_n(&board_->state().registers[r], value, __ATOMIC_RELEASE);
    return dma::kOk;
}

int Device::registerRead(int address, uint64_t* value)
{
    const int r = registerIndex(address);
    if (r < 0 || !value)
        return dma::kInvalidArgument;
    if (cxp::registerRead(*board_, r, value) || clhs::registerRead(*board_, r, value) ||
        gige::registerRead(*board_, r, value))
        return dma::kOk;
    *value = __atomic_load_n(&board_->state().registers[r], __ATOMIC_ACQUIRE);
    return dma::kOk;
}

int Device::readConfig(void* buffer, uint32_t size, uint32_t tag, uint32_t offset)
{
    if (tag != kUserTag)
        return dma::kInvalidArgument;
    // The sum is formed in 64 bits: offset 4294967295 with size 2 would wrap to 1 in 32 bits and
    // pass. A null buffer is accepted only with size 0.
    if ((!buffer && size) || uint64_t{offset} + size > board_->state().userAreaSize)
        return dma::kInvalidArgument;
    // The caller's memory is written with the board lock given up (it may
    // fault in slowly); the lock guards only the copy of the board's bytes.
    std::vector<uint8_t> taken(size);
    {
        Board::Lock lock(*board_);
        std::copy_n(board_->state().userArea + offset, size, taken.data());
    }
    std::copy(taken.begin(), taken.end(), static_cast<uint8_t*>(buffer));
    return dma::kOk;
}

int Device::writeConfig(const void* buffer, uint32_t size, uint32_t tag, uint32_t offset)
{
    if (tag != kUserTag)
        return dma::kInvalidArgument;
    if ((!buffer && size) || uint64_t{offset} + size > board_->state().userAreaSize)
        return dma::kInvalidArgument;
    // Read from the caller's memory before the board lock is taken.
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const std::vector<uint8_t> given(bytes, bytes + size);
    Board::Lock lock(*board_);
    std::copy(given.begin(), given.end(), board_->state().userArea + offset);
    return dma::kOk;
}

int Device::eraseConfig(uint32_t tag)
{
    if (tag != kUserTag)
        return dma::kInvalidArgument;
    Board::Lock lock(*board_);
    // Erased bytes read back as 0xFF, not zero, and the whole user area is erased at once.
    std::memset(board_->state().userArea, 0xFF, board_->state().userAreaSize);
    return dma::kOk;
}

int Device::associate(uint64_t ref, int32_t processId, int count)
{
    Head* head = dma::associate(*board_, ref, processId, count);
    if (!head)
        return dma::kInvalidArgument;
    std::lock_guard<std::mutex> guard(mutex_);
    Head*& slot = associations_[{ref, processId}];
    // A repeated association replaces the earlier head, which is freed here; pointers that
    // associated() returned for it end with it. If dma::associate fails, the earlier one stays in
    // place.
    if (slot)
        dma::freeHead(slot);
    slot = head;
    return dma::kOk;
}

int Device::dissociate(uint64_t ref, int32_t processId)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = associations_.find({ref, processId});
    if (it == associations_.end())
        return dma::kInvalidArgument;
    dma::freeHead(it->second);
    associations_.erase(it);
    return dma::kOk;
}

Head* Device::associated(uint64_t ref, int32_t processId)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = associations_.find({ref, processId});
    // The device keeps ownership: the caller must not free the head, nor use it after dissociate,
    // a repeated associate or the device's end.
    return it == associations_.end() ? nullptr : it->second;
}

}  // namespace quon::sim
