#pragma once
// The runtime's side of the conversation with a design-tool runtime entered
// through OM_entryIf: the grabber's handles, a few named texts, and the
// design-tool runtime's error and message reports. Lives as long as the
// grabber (owned through the record's omsInterface).
//
// Thread guarantees: the operations take no lock; the last error is a plain
// pair written by the design-tool runtime's own calls (one grabber, one
// caller at a time); the logger lookup is idempotent.
#include <outside/oms.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct ZuControl;

namespace quon::tools::logging {
class Logger;
}

namespace quon::runtime::hap {

// Version text of this runtime handed to design-tool runtimes.
inline constexpr const char* RuntimeVersionText = "5.8.2-81495";

class OmsRtInterfaceImpl final : public OmsRtInterface {
public:
    OmsRtInterfaceImpl(ZuControl* control, const char* hapFile, bool slaveInit);
    ~OmsRtInterfaceImpl() = default;
    OmsRtInterfaceImpl(const OmsRtInterfaceImpl&) = delete;
    OmsRtInterfaceImpl& operator=(const OmsRtInterfaceImpl&) = delete;

    int32_t getInterfaceVersion() override;
    QHalDevice* getDeviceHandle() override;
    HapDesign* getHapHandle() override;
    int32_t getProperty(const char* name, char* buffer, uint32_t* size) override;
    int32_t unsupportedOperation(uint32_t word1, uint32_t word2) override;
    void setError(int32_t code, const char* text) override;
    void logMessage(int32_t kind, int32_t code, const char* text) override;

    // "quon.tavrik.OmsRtInterface", looked up on first use.
    tools::logging::Logger& getLogger();

    int32_t lastErrorCode() const { return lastErrorCode_; }
    const std::string& lastErrorText() const { return lastErrorText_; }
    // The reason the design-tool runtime gave since the last take, cleared.
    std::string takeLastErrorText();
    const std::string& hapFile() const { return hapFile_; }
    bool slaveInit() const { return slaveInit_; }

    // For the record's omsInterface destructor hook.
    static void destroy(void* object);

private:
    std::atomic<tools::logging::Logger*> logger_{nullptr};
    ZuControl* control_;
    std::string hapFile_;
    bool slaveInit_;
    int32_t lastErrorCode_ = 0;
    std::mutex textMutex_;  // a failing load may set it while another thread takes it
    std::string lastErrorText_;
    bool logAppletMessages_;
};

}  // namespace quon::runtime::hap
