#pragma once
// The part of an applet object that every applet built on the design-tool
// runtime shares: the binding to the runtime and the lower handle, the
// parameter-description table and its per-port node map, the register-access
// switch, the event lookup of the design and the default shading answers.
// ZuOmWrapperImpl adds what belongs to Zarnex_A1.
#include "LibraryInitController.h"
#include "Logging.h"
#include "RuntimeBinding.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zarnex {

using quon::tools::logging::Logger;
class Zu_ConfigFileParser;

class ZuOmWrapper {
public:
    explicit ZuOmWrapper(int32_t portCount);
    virtual ~ZuOmWrapper();
    ZuOmWrapper(const ZuOmWrapper&) = delete;
    ZuOmWrapper& operator=(const ZuOmWrapper&) = delete;

    virtual Logger& getLogger();

    // ---- Runtime binding and lower handle ----------------------------------
    // 0, or -2031 when the runtime cannot be loaded.
    int32_t loadRuntimeEntries(const char* libraryName);
    // 0, or the code of the failed opening (-2031 without an opening function).
    int32_t initRuntimeHandle(const char* hapName, QHalDevice* board, HapDesign* design, uint32_t flags);
    void setBoardAndDesign(QHalDevice* board, HapDesign* design);
    const RuntimeEntryTable& getRuntimeTable() const { return binding_->table; }
    Zu_Struct_s* getRuntimeHandle() const { return binding_->lowerHandle; }
    QHalDevice* getBoardHandle() const { return binding_->boardHandle; }
    HapDesign* getDesignHandle() const { return binding_->designHandle; }
    quon::templates::patterns::ParameterInfoTable& getParameterInfoTable() { return binding_->parameterInfo; }
    // Kept for the handle and for the calling thread (AppletLastError.h).
    int32_t setLastError(int32_t code);
    // The calling thread's last code on this handle, else the handle's.
    int32_t getLastError() const;

    // Design access through the lower handle. Each answers -12 when its
    // runtime function is missing (a runtime that lacks one still opens).
    int32_t getOmIdByName(const char* path) const;
    const ParameterInfoNode* queryRuntimeParameterInfo() const;
    int32_t getLowerParameter(int32_t id, void* value, uint32_t dmaIndex, int32_t type) const;
    int32_t setLowerParameter(int32_t id, const void* value, uint32_t dmaIndex, int32_t type) const;
    int32_t freeLowerParameterString(int32_t id, char* text, uint32_t dmaIndex, int32_t type) const;

    bool registerAccessEnabled() const { return registerAccess_; }
    // Port → applet parameter id → its description node.
    std::map<int32_t, std::map<int32_t, ParameterInfoNode*>>& parameterNodes() { return parameterNodes_; }

    // ---- Operations of the runtime's applet entries ------------------------
    virtual int32_t setParameterWithType(int32_t id, const void* value, uint32_t dmaIndex, int32_t type) = 0;
    virtual int32_t getParameterWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type) = 0;
    virtual int32_t freeParameterStringWithType(int32_t id, char* text, uint32_t dmaIndex, int32_t type) = 0;
    virtual int32_t getParameterIdByName(const char* name) = 0;
    virtual const char* getParameterName(int32_t index) = 0;
    virtual int32_t getParameterId(int32_t index) = 0;
    virtual int32_t getNrOfParameter() = 0;
    // The GenApi register description of a port's parameters: a null buffer
    // asks for the size (length + 1) in *length; the result is also the last error.
    int32_t getParameterInfoXML(int32_t port, char* buffer, uint32_t* length);
    virtual uint64_t getEventMask(const char* name);
    virtual const char* getEventName(uint64_t mask);

    virtual void* allocShading(int32_t, uint32_t) { return nullptr; }
    virtual int32_t freeShading(void*) { return notImplemented; }
    virtual int32_t setSubValueLine(void*, int32_t, int32_t, float) { return notImplemented; }
    virtual int32_t setMultValueLine(void*, int32_t, int32_t, float) { return notImplemented; }
    virtual int32_t setFixedPatternNoiseLine(void*, int32_t, int32_t, int32_t) { return notImplemented; }
    virtual int32_t getMaxLine(void*) { return notImplemented; }
    virtual int32_t getAccess(void*) { return notImplemented; }
    virtual int32_t freeAccess(void*) { return notImplemented; }
    virtual int32_t writeActLine(void*, int32_t) { return notImplemented; }

    // ---- Configuration files (".mcf") --------------------------------------
    // The applet's sections: the header and the port section. Save: 0, or
    // -5001 for a name without ".mcf" or a file that cannot be written, with
    // errno left at the failing step's error (0 for the name).
    // Load: 0; -2076 for a missing file or a name without ".mcf"; -5000 for a
    // file whose header or port section does not parse or names another
    // applet, which then changes nothing. Both keep the code as last error
    // (-5000 for -2076).
    int32_t saveConfig(const char* fileName);
    int32_t loadConfig(const char* fileName);
    // The port section of an open file: written whole, or read whole and
    // then applied (false, nothing changed, when it does not parse; false
    // with `code` the design's when a value could not be written to it).
    virtual void savePortConfig(Zu_ConfigFileParser& parser) = 0;
    virtual bool loadPortConfig(Zu_ConfigFileParser& parser, std::string& refusal, int32_t& code) = 0;

    virtual const char* getVendorName() const = 0;
    virtual const char* getAppletName() const = 0;
    virtual const char* getInterfaceVersion() const = 0;
    virtual int32_t getLoadAppletId() const = 0;

    static constexpr int32_t notImplemented = -2130;

protected:
    void enableRegisterAccess(bool on) { registerAccess_ = on; }

private:
    int32_t saveFailedBecause(int error);

    // Holds the library's use (and so its loggers) while the object lives;
    // first member, so it is the last to go.
    quon::templates::patterns::LibraryInitController libraryUse_;
    Logger* logger_ = nullptr;
    std::unique_ptr<RuntimeBinding> binding_;
    std::map<int32_t, std::map<int32_t, ParameterInfoNode*>> parameterNodes_;
    bool registerAccess_ = false;
};

// The applet object that Std_entry stores in a handle record, or null.
inline ZuOmWrapper* wrapperOf(const Zu_Struct_s* handle)
{
    return handle ? static_cast<ZuOmWrapper*>(handle->appletObject) : nullptr;
}

// "thread-id=<id>|<message>" at the level when the logger passes it.
void logRecord(Logger& logger, int level, const std::string& message);

}  // namespace zarnex
