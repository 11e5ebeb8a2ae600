#pragma once
// The applet object of a simulated design inside the design-tool runtime
// stand-in: acquisition on the simulated DMA through quon_hal, the design's
// parameters (through the modrun stand-in's parameter store) with ids, the
// parameter tree, configuration files, events, and the last error.
//
// Thread guarantees: every operation may be called from any thread; the
// object's own tables are guarded by one mutex; acquisition calls go
// straight to quon_hal, which is thread-safe.
#include "AppletLastError.h"
#include "ParameterInfoTable.h"

#include <outside/modrun.h>
#include <outside/oms.h>
#include <outside/quon_hal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace quon::sim::oms {

class OmsApplet {
public:
    OmsApplet(QHalDevice* device, HapDesign* design, std::string hapFile, bool slave);
    ~OmsApplet();
    OmsApplet(const OmsApplet&) = delete;
    OmsApplet& operator=(const OmsApplet&) = delete;

    // Puts the design on the board unless the applet is a slave; 0 or a code.
    int32_t open();

    // Every operation returns 0 / a value, or a negative code that is also
    // kept as the last error.
    int32_t fail(int32_t code);
    int32_t lastError() const { return lastError_.load(); }  // the calling thread's own (AppletLastError.h)

    uint32_t dmaCount() const { return dmaCount_; }
    int32_t acquire(uint32_t dma, int32_t frames, int32_t flags, dma_mem* memory);
    int32_t stop(uint32_t dma, dma_mem* memory);
    int32_t waitPicture(int32_t picture, uint32_t dma, int32_t timeout, dma_mem* memory);
    int32_t lastPicture(uint32_t dma, dma_mem* memory);
    int32_t status(int32_t param, int32_t frame, uint32_t dma, dma_mem* memory);
    void* imagePointer(int32_t picture, uint32_t dma, dma_mem* memory);

    int32_t parameterId(const char* path);
    int32_t parameterCount();
    int32_t parameterIdAt(int32_t index);
    const char* parameterNameAt(int32_t index);
    // Type NativeType reads or writes in the parameter's own type.
    static constexpr int32_t NativeType = -1;
    int32_t getParameter(int32_t id, void* value, uint32_t dma, int32_t type);
    int32_t setParameter(int32_t id, const void* value, uint32_t dma, int32_t type);
    int32_t freeString(char* text, int32_t type);
    const ParameterInfoNode* parameterTree(uint32_t dma);

    int32_t saveConfig(const char* path);
    int32_t loadConfig(const char* path);
    // The runtime that entered through OM_entryIf: a failing load hands it
    // its cause (setError), so that the runtime's one record names the line.
    void answerTo(OmsRtInterface* runtime) { runtime_ = runtime; }

    uint64_t eventMask(const char* name);
    const char* eventName(uint64_t mask);

    int32_t appletId() const;

private:
    bool validDma(uint32_t dma) const { return dma < dmaCount_; }
    int32_t designParameterCount() const;
    int32_t getFixed(int32_t id, void* value, uint32_t dma, int32_t type);
    int32_t getDesignText(int32_t index, std::string& text);
    std::string designFileForConfig() const;
    // Records why a load did not take a line; empty after a whole load.
    void recordRefusal(const std::string& refusal);
    void recordSaveRefusal(const std::string& refusal);
    // The parameter's own value type (1..6), or a negative code.
    int32_t nativeType(int32_t id);
    void buildTree();

    QHalDevice* device_;
    OmsRtInterface* runtime_ = nullptr;
    HapDesign* design_;
    std::string hapFile_;
    bool slave_;
    uint32_t dmaCount_;
    quon::templates::patterns::AppletLastError lastError_;
    std::atomic<uint32_t> timeoutSeconds_{5};
    std::array<std::atomic<bool>, 16> started_{};

    std::mutex mutex_;
    std::set<char*> handedOut_;
    std::unique_ptr<templates::patterns::ParameterInfoTable> tree_;
    std::string lastRefusal_;
    std::chrono::steady_clock::time_point lastRefusalAt_;
};

OmsApplet* appletOf(Zu_Struct_s* handle);

}  // namespace quon::sim::oms
