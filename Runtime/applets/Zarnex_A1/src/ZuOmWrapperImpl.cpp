#include "ZuOmWrapperImpl.h"

#include "AppletIdentity.h"
#include "ParameterDescriptionTree.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace zarnex {

using quon::tools::logging::Logging;

ZuOmWrapperImpl::ZuOmWrapperImpl(int32_t portCount) : ZuOmWrapper(portCount)
{
    if (const char* value = std::getenv("QUON_ENABLE_DRA"))
        enableRegisterAccess(isTrueWord(value));
    moduleName_ = "none";
    readInspectConf();
}

ZuOmWrapperImpl::~ZuOmWrapperImpl()
{
    for (char* text : handedOutStrings_)
        delete[] text;
}

Logger& ZuOmWrapperImpl::getLogger()
{
    if (!logger_)
        logger_ = &Logging::getLogger("quon.wrapper.Zarnex_A1");
    return *logger_;
}

// The settings file beside the library: the section named like the library's
// file (without "lib" and extension) chooses design parameters to expose.
void ZuOmWrapperImpl::readInspectConf()
{
    // Any function of this library names its file.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&isTrueWord), &info) || !info.dli_fname || !*info.dli_fname)
        return;
    const std::string path = info.dli_fname;
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos)
        return;  // no folder to look in
    const std::string directory = path.substr(0, separator);
    std::string file = path.substr(separator + 1);
    if (const std::size_t point = file.rfind('.'); point != std::string::npos)
        file.resize(point);
    if (file.starts_with("lib"))
        file.erase(0, 3);
    if (directory.empty() || file.empty())
        return;
    moduleName_ = file;
    inspectConf_.load(directory + "/inspect.conf", true, true);
}

// The description tree of the applet's own parameters, the direct-access
// categories at its end; every parameter node is kept by its id.
void ZuOmWrapperImpl::buildParameterInfo()
{
    quon::applet::zarnex::buildParameterInfo(
        getParameterInfoTable(),
        [this](int32_t port, int32_t id, ParameterInfoNode* node) { parameterNodes()[port][id] = node; },
        [this] { addDirectAccessInfo(); });
}

void ZuOmWrapperImpl::processChannelToDma() { throw std::runtime_error("processChannelToDma() is not implemented."); }
void ZuOmWrapperImpl::mapDmaToFormat() { throw std::runtime_error("mapDmaToFormat() is not implemented."); }
void ZuOmWrapperImpl::setDmaAlignment() { throw std::runtime_error("setDmaAlignment() is not implemented."); }
void ZuOmWrapperImpl::getDmaAlignment() { throw std::runtime_error("getDmaAlignment() is not implemented."); }

const char* ZuOmWrapperImpl::getVendorName() const { return vendorName; }
const char* ZuOmWrapperImpl::getAppletName() const { return appletName; }
const char* ZuOmWrapperImpl::getInterfaceVersion() const { return interfaceVersion; }

}  // namespace zarnex
