#pragma once
// The grabber control object: one per open grabber. The application only sees
// the handle record inside it (`handle`), and every applet entry receives that
// record. ZuControl owns the event tables, the DMA channel records, the loaded
// applet library, appletName, omsInterface and syncApi; it owns the device and
// the design image unless the record marks them not owned. The applet object
// stays the applet's.
//
// Thread guarantees: the record is written while the grabber is opened and
// only read afterwards (except appletObject, which the applet clears); the last
// error and the masks are atomics; eventLock guards the event-callback tables
// and each channel has its own lock. Zu_FreeGrabber must not race other calls
// on the same handle.
#include "CriticalSection.h"
#include "SharedLibrary.h"
#include "core/DmaChannelState.h"
#include "core/LiveObjects.h"

#include <tavrik5_errors.h>
#include <tavrik5_handle.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace quon::tools::logging {
class Logger;
}

namespace quon::runtime {
class EventEngine;
class EventBoard;
}  // namespace quon::runtime

struct ZuControl final {
    static constexpr int ChannelCount = 8;
    static constexpr int EventBits = 64;

    // Allocation failures propagate (std::bad_alloc) to the opening code.
    ZuControl();
    // Releases everything in a fixed order; never fails, reports nothing.
    ~ZuControl();
    ZuControl(const ZuControl&) = delete;
    ZuControl& operator=(const ZuControl&) = delete;

    // The class logger "quon.tavrik.ZuControl", looked up on first use.
    quon::tools::logging::Logger& getLogger()
    {
        auto* cached = logger.load(std::memory_order_acquire);
        return cached ? *cached : lookUpLogger();
    }
    quon::tools::logging::Logger& lookUpLogger();

    // The grabber behind a handle record, or null (null record, no control,
    // or the record of a grabber this library has freed).
    static ZuControl* fromHandle(const Zu_Struct_s* handle)
    {
        return handle && !quon::runtime::isFreedGrabber(handle) ? handle->control : nullptr;
    }

    std::atomic<quon::tools::logging::Logger*> logger{nullptr};

    // The fork generation of the process that opened the grabber: a fork
    // child sees its parent's grabbers with an older one and may not use them.
    uint64_t openedInForkGeneration = 0;

    // The event engine: built by initEvents while the grabber is opened on a
    // design; null for a grabber without events (opened on a caller's device
    // and design). Destroyed before the design and the device it reads.
    std::unique_ptr<quon::runtime::EventEngine> events;
    std::unique_ptr<quon::runtime::EventBoard> eventBoard;
    // Builds the event tables from the loaded design (once, at opening).
    void initEvents();

    std::array<quon::runtime::DmaChannelState, ChannelCount> channels;
    // Makes "is this memory free of other channels" and "this channel now
    // starts on it" one step, so that two starts on two channels cannot both
    // take the same memory. Held only for that step, never across the applet.
    quon::templates::platform::CriticalSection memoryClaimLock;

    // ---- DMA channels: acquisition, picture waits, buffer queries, frame
    // callbacks (acquisition/). Results are 0 or a non-negative value for
    // success, a negative error code otherwise; -61 for an index of 8 or more
    // wherever the index is checked.
    static bool isValidDmaIndex(uint32_t index) { return index < ChannelCount; }
    int32_t startAcquisition(uint32_t index, int32_t frames, int32_t flags, dma_mem* memory);
    int32_t stopAcquisition(uint32_t index, dma_mem* memory, int32_t flags);
    // The automatic stop once the requested frames have been seen.
    int32_t updatePictureNumber(uint32_t index, int32_t picture);
    // Blocking wait for a picture (applet entry or hardware-abstraction
    // library); no index check. The Checked form adds it.
    int32_t waitForPicture(int32_t picture, uint32_t index, int32_t timeout, dma_mem* memory);
    int32_t waitForPictureChecked(int32_t picture, uint32_t index, int32_t timeout, dma_mem* memory)
    {
        return isValidDmaIndex(index) ? waitForPicture(picture, index, timeout, memory) : ZU_ERR_INVALID_PORT;
    }
    int32_t isChannelRunning(uint32_t index) const
    {
        if (!isValidDmaIndex(index))
            return ZU_ERR_INVALID_PORT;
        const quon::runtime::DmaChannelState& channel = channels[index];
        return !channel.stopped.load() && !channel.stopping.load() ? 1 : 0;
    }
    int32_t getBufferStatus(int32_t selector, int32_t value, uint32_t index, dma_mem* memory);
    int32_t queryImageNumber(int32_t selector, int32_t picture, uint32_t index, int32_t timeout, dma_mem* memory);

    dma_mem* getChannelDefaultMemory(uint32_t index) const;
    dma_mem* getChannelAcquireMemory(uint32_t index) const;
    dma_mem* getChannelBusyMemory(uint32_t index) const;
    void setChannelDefaultMemory(uint32_t index, dma_mem* memory);
    void setChannelAcquireMemory(uint32_t index, dma_mem* memory);
    void setChannelBusyMemory(uint32_t index, dma_mem* memory);
    void clearChannelDefaultMemory(uint32_t index);
    void releaseAcquireMemory(dma_mem* memory);
    void releaseBusyMemory(dma_mem* memory);
    // A memory that is gone leaves every grabber of the process: no channel
    // of an application's handle or of an applet's lower handle (which
    // started on it through the applet) keeps pointing at it.
    static void forgetMemoryEverywhere(dma_mem* memory);
    // True when a channel has the memory in use (started, not yet stopped).
    bool isMemoryBusy(dma_mem* memory) const;

    int32_t getApcStopTimeout(uint32_t index, uint64_t* value) const;
    int32_t setApcStopTimeout(uint32_t index, uint64_t value);
    int32_t getStopTimeout(uint32_t index, uint64_t* value) const;
    int32_t setStopTimeout(uint32_t index, uint64_t value);

    // Frame callbacks: a non-null control registers, null removes.
    int32_t registerApc(uint32_t index, const ApcControl* control, int32_t reserved);
    // Entered with the channel's lock held; releases it.
    int32_t unregisterApc(uint32_t index, int32_t reserved);
    int32_t runApcLoop(uint32_t index, const quon::runtime::ApcThreadLink& link);
    int32_t waitApcStart(uint32_t index);
    void signalChannelEvent(uint32_t index);
    bool isApcRegistered(uint32_t index) const;

    Zu_Struct_s handle{};

    // Root of the applet's parameter-information tree per DMA index; the nodes
    // stay the applet library's.
    std::map<int32_t, const void*> parameterInfoCache;

    // The applet library module, or the design-tool runtime of a design file.
    // Never null while the object lives; reset by the destructor to unload the
    // module before the design image it may have handed out.
    std::unique_ptr<quon::templates::platform::SharedLibrary> appletLibrary;

    // How handle.omsInterface and handle.syncApi are destroyed; set by the
    // code that creates them (the design-tool interface, board sharing).
    void (*destroyOmsInterface)(void*) = nullptr;
    void (*destroySyncApi)(void*) = nullptr;

    std::atomic<int32_t> lastError{0};

    // Fills the 40 optional entry slots by name from whatever module
    // appletLibrary holds (null for a missing name, all null without a
    // module); the mandatory and never-bound slots stay as they are.
    void bindAppletEntries();

    // The last steps of opening a grabber on a design: the event tables,
    // then the turbo-DMA setting, whose result it returns.
    int32_t finishInit();
    // Writes "ZU::Ts4EnableTurboDma" to the applet's "ZU_TURBO_DMA_MODE"
    // parameter: 0 when the applet cannot name parameters, the (non-positive)
    // id when it does not know this one, else the write's result.
    int32_t applyTurboDmaMode();

    // What Zu_FreeGrabber does before the object is destroyed, while the
    // applet can still be called: event callbacks removed, events disabled.
    void releaseForFree();

private:
    void destroyEventTables();
    void releaseApplet();
    // The process's list of live grabbers (for forgetMemoryEverywhere).
    void enlist();
    void delist() noexcept;
};

static_assert(std::atomic<int32_t>::is_always_lock_free);
