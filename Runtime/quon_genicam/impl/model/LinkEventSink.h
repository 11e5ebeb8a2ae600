#pragma once
// Where a controller's monitor reports link changes: the callback the board
// object set. The callback runs under the sink's lock, so once Set returns the
// old callback is no longer running (the board object may then go away).
#include "ControllerInterface.h"

#include <mutex>

namespace quon::genicam {

class LinkEventSink {
public:
    void Set(ControllerEventCallback callback, void* context)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        callback_ = callback;
        context_ = context;
    }

    void Raise(int32_t event, PortMask ports)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (callback_)
            callback_(event, ports, context_);
    }

    // One event for the ports that came up, then one for those lost; none for an empty mask.
    void Report(PortMask up, PortMask down)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!callback_)
            return;
        if (up)
            callback_(ControllerLinksUp, up, context_);
        if (down)
            callback_(ControllerLinksLost, down, context_);
    }

private:
    std::mutex mutex_;
    ControllerEventCallback callback_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace quon::genicam
