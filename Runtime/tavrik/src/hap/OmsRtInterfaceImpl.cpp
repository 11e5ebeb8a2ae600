/*
 * Answers the questions a design library asks while it starts an applet, and collects the errors
 * it reports. The object is built with the control object, the design file and the slave flag, and
 * reads device and design handles from the control object at each call. Errors arrive through
 * setError and are kept under a mutex until the loader fetches the code or a caller takes the
 * text. Log output of the library's messages depends on a setting read once at construction.
 */
#include "hap/OmsRtInterfaceImpl.h"

#include "Logging.h"
#include "ThreadId.h"
#include "TweakProperties.h"
#include "api/ExportFrame.h"
#include "core/ZuControl.h"

#include <outside/modrun.h>
#include <tavrik5_errors.h>

#include <cstring>
#include <utility>

namespace quon::runtime::hap {

using templates::platform::readTweakBool;
using templates::platform::readTweakString;

namespace {

bool readBoolSetting(const char* name)
{
    try {
        return readTweakBool(name);
    } catch (...) {
        return false;
    }
}

// An unreadable setting yields the text "Off", so the library gets an ordinary property value
// instead of an error.
std::string readTextSetting(const char* name)
{
    try {
        return readTweakString(name);
    } catch (...) {
        return "Off";
    }
}

const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

OmsRtInterfaceImpl::OmsRtInterfaceImpl(ZuControl* control, const char* hapFile, bool slaveInit)
    : control_(control), hapFile_(orEmpty(hapFile)), slaveInit_(slaveInit),
      logAppletMessages_(readBoolSetting("Internal::LogAppletMessages"))
{
}

// Takes a void pointer so that the control object can hold it as a plain function pointer and
// delete the object without knowing its class.
void OmsRtInterfaceImpl::destroy(void* object) { delete static_cast<OmsRtInterfaceImpl*>(object); }

int32_t OmsRtInterfaceImpl::getInterfaceVersion() { return 1; }

QHalDevice* OmsRtInterfaceImpl::getDeviceHandle() { return control_ ? control_->handle.device : nullptr; }

HapDesign* OmsRtInterfaceImpl::getHapHandle() { return control_ ? control_->handle.hapHandle : nullptr; }

int32_t OmsRtInterfaceImpl::getProperty(const char* name, char* buffer, uint32_t* size)
{
    if (!name || !size)
        return ZU_ERR_INVALID_PARAMETER;
    std::string value;
    if (std::strcmp(name, "HAPFile") == 0)
        value = hapFile_;
    else if (std::strcmp(name, "SlaveInit") == 0)
        value.assign(1, slaveInit_ ? '1' : '0');
    else if (std::strcmp(name, "DRAEnabled") == 0)
        value = readTextSetting("Internal::EnableDRA");
    else if (std::strcmp(name, "DOMAEnabled") == 0)
        value = readTextSetting("Internal::EnableDOMA");
    else if (std::strcmp(name, "CurRtVer") == 0)
        value = RuntimeVersionText;
    else if (std::strcmp(name, "MinRtVer") == 0)
        value = orEmpty(HapGetRuntimeVersion(getHapHandle()));
    else
        return ZU_ERR_NOT_IMPLEMENTED;

    // The needed size, terminator included, is written back even on failure, so a caller can ask
    // first and allocate after. "SlaveInit" has one character: a capacity of 1 returns ZU_ERR_SIZE
    // with size set to 2, and a second call with 2 succeeds.
    const uint32_t capacity = *size;
    *size = static_cast<uint32_t>(value.size() + 1);
    if (!buffer || capacity <= value.size())
        return ZU_ERR_SIZE;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return 0;
}

int32_t OmsRtInterfaceImpl::unsupportedOperation(uint32_t, uint32_t) { return ZU_ERR_NOT_IMPLEMENTED; }

void OmsRtInterfaceImpl::setError(int32_t code, const char* text)
{
    if (logAppletMessages_) {
        tools::logging::Logger& logger = getLogger();
        if (logger.isEnabled(tools::logging::LevelError))
            writeRecord(logger, tools::logging::LevelError,
                        "thread-id=" + std::to_string(templates::platform::currentThreadId()) +
                            "|Error in oms.dll: " + orEmpty(text) + ", error " + std::to_string(code));
    }
    // Code and text change under one lock so that they belong to the same report. They are stored
    // whether or not logging is on; a later report replaces an earlier one.
    std::lock_guard<std::mutex> guard(textMutex_);
    lastErrorCode_ = code;
    lastErrorText_ = orEmpty(text);
}

std::string OmsRtInterfaceImpl::takeLastErrorText()
{
    std::lock_guard<std::mutex> guard(textMutex_);
    // Taking the text empties it, so the same error is not handed out twice; the code stays in
    // place.
    return std::exchange(lastErrorText_, std::string());
}

void OmsRtInterfaceImpl::logMessage(int32_t kind, int32_t code, const char* text)
{
    if (!logAppletMessages_ || kind < 1 || kind > 6)
        return;
    // Kinds and levels run in opposite directions: kind 1 becomes level 6 and kind 6 becomes level
    // 1. The range test above keeps the result between 1 and 6.
    const int level = 7 - kind;
    tools::logging::Logger& logger = getLogger();
    if (!logger.isEnabled(level))
        return;
    const std::string body = std::string(orEmpty(text)) + "; error " + std::to_string(code);
    if (kind == 6)
        writeRecord(logger, level, traceRecordPrefix(__FILE__, __LINE__) + "|" + body);
    else
        writeRecord(logger, level,
                    "thread-id=" + std::to_string(templates::platform::currentThreadId()) + "|" + body);
}

tools::logging::Logger& OmsRtInterfaceImpl::getLogger()
{
    // Two threads may both find null and both look the logger up; each then stores the result for
    // the same name, so no lock is needed.
    tools::logging::Logger* cached = logger_.load(std::memory_order_acquire);
    if (!cached) {
        cached = &tools::logging::Logging::getLogger("quon.tavrik.OmsRtInterface");
        logger_.store(cached, std::memory_order_release);
    }
    return *cached;
}

}  // namespace quon::runtime::hap
