/*
 * Turns a parsed design document into a live design and keeps the C record behind its handle up to
 * date. The constructor fills its vectors first and the record last, because the record holds raw
 * pointers into them and into the document. A successful parameter write passes from the store to
 * the log and trigger link unless forced, then to the record and configured boards if it is a
 * frame parameter. The registry maps the record's address to the owning shared pointer.
 */
#include "LoadedDesign.h"

#include "DesignFiles.h"
#include "TriggerLink.h"
#include "quon_sim_board.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace quon::sim::modrun {
namespace {

// Initialised by position, so the order here must match the fields of QuonSimFrameSettings.
QuonSimFrameSettings toSettings(const FrameValues& f)
{
    return QuonSimFrameSettings{f.width,      f.height,    f.bitsPerComponent, f.components, f.pattern,
                                f.frameRateHz, f.triggered, f.simulator, f.xOffset, f.yOffset,
                                f.outputBits,  f.shift,     f.patternFlags, f.patternOffset, f.cameraPort};
}

}  // namespace

LoadedDesign::LoadedDesign(std::shared_ptr<const DesignDocument> doc, std::string path, HapItemFilter filter)
    : doc_(std::move(doc)), path_(std::move(path)), params_(*doc_)
{
    // A null filter keeps every item; otherwise a non-zero answer keeps it. The pointers lead into
    // the document, which doc_ keeps alive.
    for (const ItemDef& item : doc_->items)
        if (!filter || filter(item.id) != 0)
            items_.push_back(&item);
    for (const EventDef& e : doc_->events) {
        events_.push_back(HapEventRecord{e.group, e.member, e.payloadWords, 0, e.name.c_str(), e.enableRegister, e.kind});
        boardEvents_.push_back(QuonSimEvent{e.name.c_str(), e.group, e.member, e.payloadWords, uint8_t(e.kind), e.enableRegister});
    }
    if (!doc_->operatorDir.empty())
        operatorDir_ = installPath(doc_->operatorDir).value_or(std::string());
    // Keeps each board type once, in first-seen order: configs for types 3, 3 and 7 give 3, 7.
    for (const ConfigDef& c : doc_->configs)
        if (std::find(boardTypes_.begin(), boardTypes_.end(), uint32_t(c.boardType)) == boardTypes_.end())
            boardTypes_.push_back(uint32_t(c.boardType));
    for (const RegisterDef& r : doc_->registers)
        registers_.push_back(QuonSimRegister{r.number, r.width, r.initialValue});

    // The vectors must be complete by now and must not grow later, since a reallocation would
    // leave the record's pointers dangling.
    record_.magic = QUON_SIM_DESIGN_MAGIC;
    record_.layout = QUON_SIM_DESIGN_LAYOUT;
    record_.designId = doc_->designId.c_str();
    record_.bitstreamId = doc_->bitstreamId.c_str();
    record_.name = doc_->name.c_str();
    record_.document = doc_->source.data();
    record_.documentLength = doc_->source.size();
    record_.boardTypes = boardTypes_.data();
    record_.boardTypeCount = uint32_t(boardTypes_.size());
    // The cap keeps the loop below, and later publishFrames, inside the fixed frames array.
    record_.dmaCount = uint32_t(std::min<size_t>(doc_->dmas.size(), QUON_SIM_MAX_DMA));
    for (uint32_t i = 0; i < record_.dmaCount; ++i)
        record_.frames[i] = toSettings(params_.frameValues(i));
    record_.registers = registers_.data();
    record_.registerCount = uint32_t(registers_.size());
    record_.configuredBoards = 0;
    record_.events = boardEvents_.data();
    record_.eventCount = uint32_t(boardEvents_.size());
}

const ItemDef* LoadedDesign::item(uint32_t id) const
{
    for (const ItemDef* i : items_)
        if (i->id == id)
            return i;
    return nullptr;
}

int32_t LoadedDesign::setParameter(uint32_t index, int32_t type, const void* value, bool force)
{
    const int32_t r = params_.set(index, type, value, force);
    // A forced write skips the log and the trigger link but still reaches the frame settings
    // below.
    if (r == kOk && !force) {
        logWrite(index);
        publishTrigger(*this, index);
    }
    if (r == kOk && index < doc_->parameters.size() && doc_->parameters[index].frame)
        publishFrames(doc_->parameters[index].frame->dma);
    return r;
}

void LoadedDesign::logWrite(uint32_t index)
{
    constexpr size_t kKept = 65536;
    // Logs the value read back from the store, not the caller's raw argument. Once 65536 entries
    // are held, the oldest makes room.
    const Value v = params_.value(index);
    std::lock_guard lock(writesMutex_);
    if (writes_.size() == kKept)
        writes_.pop_front();
    writes_.push_back(QuonSimParamWrite{int32_t(index), toDouble(v)});
}

std::vector<QuonSimParamWrite> LoadedDesign::writes() const
{
    std::lock_guard lock(writesMutex_);
    return {writes_.begin(), writes_.end()};
}

void LoadedDesign::clearWrites()
{
    std::lock_guard lock(writesMutex_);
    writes_.clear();
}

void LoadedDesign::publishFrames(uint32_t dma)
{
    if (dma >= record_.dmaCount)
        return;
    static std::mutex publishMutex;  // keeps the record and the boards in step
    std::lock_guard lock(publishMutex);
    // Read under the lock, so when two writers overlap, the one publishing last also reads the
    // newest values and no board is left with older settings.
    const QuonSimFrameSettings settings = toSettings(params_.frameValues(dma));
    record_.frames[dma] = settings;
    const uint64_t boards = __atomic_load_n(&record_.configuredBoards, __ATOMIC_ACQUIRE);
    // Bit b stands for board b: a mask of 5 updates boards 0 and 2.
    for (uint32_t b = 0; b < 64; ++b)
        if (boards & (uint64_t(1) << b))
            setFrameSettings(b, dma, fromC(settings));
}

namespace registry {
namespace {
std::mutex mutex;
std::unordered_map<const void*, std::shared_ptr<LoadedDesign>>& table()
{
    // Allocated once and never freed, so handles still resolve while other statics are being
    // destroyed at exit.
    static auto* t = new std::unordered_map<const void*, std::shared_ptr<LoadedDesign>>();
    return *t;
}
}  // namespace

HapDesign* add(std::shared_ptr<LoadedDesign> design)
{
    HapDesign* h = design->handle();
    std::lock_guard lock(mutex);
    table().emplace(h, std::move(design));
    return h;
}

std::shared_ptr<LoadedDesign> find(const void* handle)
{
    if (!handle)
        return nullptr;
    std::lock_guard lock(mutex);
    auto it = table().find(handle);
    return it == table().end() ? nullptr : it->second;
}

bool remove(const void* handle)
{
    std::shared_ptr<LoadedDesign> gone;  // destroyed outside the lock
    std::lock_guard lock(mutex);
    auto it = table().find(handle);
    if (it == table().end())
        return false;
    gone = std::move(it->second);
    table().erase(it);
    return true;
}
}  // namespace registry

}  // namespace quon::sim::modrun
