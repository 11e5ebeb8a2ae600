#pragma once
// The applet object of Zarnex_A1: its parameter state, the lock of the typed
// parameter access, the design-parameter ids and the optional inspect.conf.
#include "DebugEntries.h"
#include "IniFile.h"
#include "OutputFormats.h"
#include "ParameterState.h"
#include "ZuOmWrapper.h"

#include <array>
#include <map>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zarnex {

// The camera simulator's applied geometry (pixels and lines; widths in
// multiples of 8), its full-speed pixel rate and the frame rate its rate
// settings last gave.
struct SimulatorTiming {
    uint32_t width = 1024;
    uint32_t lineGap = 0;
    uint32_t height = 1024;
    uint32_t frameGap = 0;
    double maxPixelRate = 2.5e9;  // 8 pixels per 3.2 ns tick
    double frameRate = 10.0;

    // The highest pixel frequency in MHz: the full speed. The description
    // advertises it and a set accepts it, nothing above.
    double highestPixelFrequency() const { return maxPixelRate / 1e6; }
};

class ZuOmWrapperImpl : public ZuOmWrapper {
public:
    // The number of design parameters whose ids are resolved at start-up.
    static constexpr std::size_t omIdCount = 116;
    // Largest text the applet gives out, without its terminator.
    static constexpr std::size_t textLimit = 655360;

    explicit ZuOmWrapperImpl(int32_t portCount);
    ~ZuOmWrapperImpl() override;

    Logger& getLogger() override;

    // ---- Typed access and the tables of start-up ---------------------------
    int32_t setParameterWithType(int32_t id, const void* value, uint32_t dmaIndex, int32_t type) override;
    int32_t getParameterWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type) override;
    int32_t freeParameterStringWithType(int32_t id, char* text, uint32_t dmaIndex, int32_t type) override;
    int32_t getParameterIdByName(const char* name) override;
    const char* getParameterName(int32_t index) override;
    int32_t getParameterId(int32_t index) override;
    int32_t getNrOfParameter() override;
    uint64_t getEventMask(const char* name) override;
    const char* getEventName(uint64_t mask) override;
    // The design process that serves a DMA index; throws -2070 for one it does not know.
    int32_t lookupDmaIndex(uint32_t dmaIndex) const;
    const std::map<std::string, int32_t>& domaIdsByName() const { return domaIdsByName_; }

    // ---- Dispatch of the applet's own parameters (under the parameter lock) --
    void getSdkParameter(int32_t id, void* value, uint32_t dmaIndex, int32_t type);
    void setSdkParameter(int32_t id, const void* value, uint32_t dmaIndex, int32_t type);

    // ---- Design parameters by slot (OmParameters.h) ------------------------
    // Reads or writes the slot's design parameter on the lower handle; a
    // failure is logged and, with throwOnError, thrown as the runtime's code.
    void getOm(int slot, void* value, uint32_t dmaIndex, int32_t type, bool throwOnError);
    void setOm(int slot, const void* value, uint32_t dmaIndex, int32_t type, bool throwOnError);

    // Start-up steps of Std_entry after the lower handle is open, in order.
    void buildNameTables();
    void resolveOmIds();
    void buildParameterInfo();
    // 0, or the code the opening fails with: -2031 when the design lacks what
    // the applet needs of it, a refused read's or write's own code.
    int32_t probeDesign();
    void setDefaults();

    // DMA mapping operations of the shared applet interface that this applet
    // does not have; each throws std::runtime_error.
    void processChannelToDma();
    void mapDmaToFormat();
    void setDmaAlignment();
    void getDmaAlignment();

    void savePortConfig(Zu_ConfigFileParser& parser) override;
    bool loadPortConfig(Zu_ConfigFileParser& parser, std::string& refusal, int32_t& code) override;

    const char* getVendorName() const override;
    const char* getAppletName() const override;
    const char* getInterfaceVersion() const override;
    int32_t getLoadAppletId() const override { return 0; }

    const std::string& moduleName() const { return moduleName_; }
    const ParameterState& state() const { return state_; }
    ParameterState& state() { return state_; }
    const std::array<int32_t, omIdCount>& omIds() const { return omIds_; }
    const OutputFormatTable& outputFormats() const { return outputFormats_; }
    const std::vector<DebugEntry>& debugEntries() const { return debugEntries_; }
    const SimulatorTiming& simulator() const { return simulator_; }
    SimulatorTiming& simulator() { return simulator_; }
    quon::templates::platform::IniFile& inspectConf() { return inspectConf_; }

private:
    enum class Route { Sdk, Register, Design };

    void readInspectConf();
    void selectAllDesignParameters();
    std::vector<std::pair<std::string, int32_t>> selectedDesignParameters();
    void addDirectAccessInfo();
    Route routeOf(int32_t id) const;
    template <typename DesignAccess, typename RegisterAccess, typename SdkAccess>
    int32_t typedAccess(int32_t id, const void* value, DesignAccess design, RegisterAccess reg, SdkAccess sdk);
    bool isDirectDesignId(int32_t id) const;
    bool isDesignRegister(int32_t number) const;
    int32_t readRegister(int32_t number, void* value, int32_t type);
    int32_t writeRegister(int32_t number, const void* value, int32_t type);
    char* handOutString(const std::string& text);
    // A text read with the caller's type: handed out for type 22, else into
    // the caller's buffer; -2078 thrown for a number's type.
    void giveText(const std::string& text, void* value, int32_t type);
    // A text into the caller's buffer (its terminator included), cut at textLimit.
    static void copyText(const std::string& text, void* buffer);
    [[noreturn]] void refuse(int32_t code, const std::string& message);
    int32_t servingProcess(int32_t id, uint32_t dmaIndex, const char* direction);
    void getDescription(void* value, int32_t type);
    void getChannelPower(int32_t id, void* value, int32_t type);
    void accessOm(int slot, void* value, uint32_t dmaIndex, int32_t type, bool throwOnError, bool write);

    Logger* logger_ = nullptr;
    std::recursive_mutex parameterLock_;
    // The thread of a save that gathers values (or a load that applies
    // them): its design reads and writes that fail write no record of their
    // own; the save's or load's one record names the failure (kept here, with
    // the design's code) with the value.
    class Gathering;
    std::thread::id gatheringThread_;
    std::string gatherReadFailure_;
    int32_t gatherFailureCode_ = 0;
    quon::templates::platform::IniFile inspectConf_{true, true};
    std::string moduleName_;
    std::set<char*> handedOutStrings_;
    std::array<int32_t, 2> triggerWords_{0, 1};
    std::array<int32_t, omIdCount> omIds_{};
    ParameterState state_;
    OutputFormatTable outputFormats_;
    std::vector<DebugEntry> debugEntries_;
    SimulatorTiming simulator_;

    std::map<int32_t, int32_t> dmaProcessByIndex_;
    std::map<std::string, int32_t> parameterIdsByName_;
    std::map<std::string, int32_t> domaIdsByName_;
    std::map<int32_t, std::string> parameterNamesByIndex_;
    std::map<std::string, std::string> parameterDescriptions_;
    std::map<std::string, uint64_t> eventMasksByName_;
    std::map<uint64_t, std::string> eventNamesByMask_;
    // What direct access may reach: the design's register numbers and the OM
    // ids of the design parameters chosen for it.
    std::set<int32_t> designRegisters_;
    std::set<int32_t> domaOmIds_;
};

// True for "yes", "true", "on" and "1" in any case.
bool isTrueWord(std::string text);

}  // namespace zarnex
