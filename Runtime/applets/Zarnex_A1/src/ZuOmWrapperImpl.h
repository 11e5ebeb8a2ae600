#pragma once
// The applet object of Zarnex_A1: its parameter state, the lock of the typed
// parameter access, the design-parameter ids and the optional inspect.conf.
#include "IniFile.h"
#include "ParameterState.h"
#include "ZuOmWrapper.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zarnex {

class ZuOmWrapperImpl : public ZuOmWrapper {
public:
    // The number of design parameters whose ids are resolved at start-up.
    static constexpr std::size_t omIdCount = 116;
    // Largest text a handler hands out, without its terminator.
    static constexpr std::size_t stringScratchLimit = 655360;

    explicit ZuOmWrapperImpl(int32_t portCount);
    ~ZuOmWrapperImpl() override;

    Logger& getLogger() override;

    // Start-up steps of Std_entry after the lower handle is open, in order.
    void buildNameTables();
    void resolveOmIds();
    void buildParameterInfo();
    void probeDesign();
    void setDefaults();

    // DMA mapping operations of the shared applet interface that this applet
    // does not have; each throws std::runtime_error.
    void processChannelToDma();
    void mapDmaToFormat();
    void setDmaAlignment();
    void getDmaAlignment();

    const char* getVendorName() const override;
    const char* getAppletName() const override;
    const char* getInterfaceVersion() const override;
    int32_t getLoadAppletId() const override { return 0; }

    const std::string& moduleName() const { return moduleName_; }
    const ParameterState& state() const { return state_; }
    ParameterState& state() { return state_; }
    const std::array<int32_t, omIdCount>& omIds() const { return omIds_; }
    quon::templates::platform::IniFile& inspectConf() { return inspectConf_; }

private:
    void readInspectConf();

    Logger* logger_ = nullptr;
    std::recursive_mutex parameterLock_;
    quon::templates::platform::IniFile inspectConf_{true, true};
    std::string moduleName_;
    std::set<char*> handedOutStrings_;
    std::vector<char> stringScratch_;
    std::array<int32_t, 2> triggerWords_{0, 1};
    std::array<int32_t, omIdCount> omIds_{};
    ParameterState state_;
};

}  // namespace zarnex
