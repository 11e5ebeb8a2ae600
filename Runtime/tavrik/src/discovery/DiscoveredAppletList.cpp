/*
 * Gives reconfiguration one board's scan result as a list read by index: open() scans and keeps
 * the iterator, item() copies records out until it answers false, and close() drops the iterator.
 */
#include "discovery/DiscoveredAppletList.h"

namespace quon::runtime {

namespace {
constexpr int32_t PartitionSource = 0;
constexpr int32_t UsableNow = static_cast<int32_t>(appletflags::Usable);
}  // namespace

bool DiscoveredAppletList::open(int32_t boardIndex)
{
    auto iterator = std::make_unique<AppletIterator>();
    if (scanBoardApplets(*iterator, boardIndex, PartitionSource, UsableNow,
                         installDir_.empty() ? nullptr : installDir_.c_str()) < 0)
        return false;
    // Reached only after a successful scan, so a failed open() leaves an earlier list as it was.
    iterator_ = std::move(iterator);
    return true;
}

bool DiscoveredAppletList::item(int32_t index, hap::FlashedApplet& applet)
{
    // A negative index is refused before the cast, which would turn -1 into 4294967295.
    const AppletRecord* record = iterator_ && index >= 0 ? iterator_->getItem(static_cast<uint32_t>(index)) : nullptr;
    if (!record)
        return false;
    applet.flags = static_cast<int64_t>(record->flags);
    applet.bitstreamId = record->bitstreamId;
    applet.partition = record->partition;
    applet.name = record->baseName;
    return true;
}

void DiscoveredAppletList::close() { iterator_.reset(); }

}  // namespace quon::runtime
