// The low-level link profile of a board: the port map in force and, per
// board port, the applet link and the link speed of the last discovery.
#include "Driver.h"
#include "ReadBounds.h"

#include "HalRefusal.h"

#include "FileSizeLimit.h"
#include "Logging.h"
#include "ModelCodes.h"

#include "FileReplace.h"
#include "ValueGathering.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

namespace quon::genicam {
namespace {

enum : int32_t { kFileAccessFailed = -1006 };

struct FileCloser {
    void operator()(std::FILE* file) const { (void)quon::templates::platform::closeStream(file); }  // read only
};

}  // namespace

int32_t CDriver::StoreLowLevelLinkProfile(const char* fileName, std::string& failure)
{
    if (!controller_)
        return kInvalidBoard;
    if (!fileName) {
        failure = "no file name";
        return kFileAccessFailed;
    }
    // Every value or no file: a value that could not be read leaves the old
    // profile as it was and answers its code (the hardware library's own).
    quon::templates::platform::ValueGathering out;
    out.append("# low level link profile v1.0\n");
    auto line = [&out](const char* format, auto... values) {
        char text[96];
        const int n = std::snprintf(text, sizeof text, format, values...);
        out.append(std::string_view(text, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof text - 1) : 0));
    };
    try {
        const uint64_t portMap = controller_->GetPortMap();
        if (portMap == 0)
            out.append("mux=0\n");
        else
            line("mux=0x%" PRIx64 "\n", portMap);
    } catch (const HalRefusal& refusal) {
        out.fail(refusal.code(), "the port map", refusal.what());
    }
    for (uint32_t i = 0; i < controller_->GetPortCount(); ++i) {
        if (IPortInterface* port = controller_->GetPort(i)) {
            const uint32_t id = port->GetAppletLinkId();
            line("om_%" PRIu32 "=%" PRIu32 ",%" PRIu32 "\n", i, LinkMasterId(id), LinkIndex(id));
        } else {
            line("om_%" PRIu32 "=-1,-1\n", i);
        }
    }
    for (uint32_t i = 0; i < controller_->GetPortCount(); ++i) {
        IPortInterface* port = controller_->GetPort(i);
        line("speed_%" PRIu32 "=%" PRId32 "\n", i, port ? port->GetLinkSpeed() : -1);
    }
    const auto text = out.take();
    if (!text) {
        failure = out.failure()->text();
        return out.failure()->code;
    }
    // Written beside an existing profile and put in its place whole.
    const auto written = quon::templates::platform::replaceFile(fileName, *text);
    if (!written.ok()) {
        failure = written.text();
        return kFileAccessFailed;
    }
    return kOk;
}

int32_t CDriver::RestoreLowLevelLinkProfile(const char* fileName)
{
    if (!controller_)
        return kInvalidBoard;
    std::unique_ptr<std::FILE, FileCloser> file(fileName ? quon::templates::platform::openReadStream(fileName, quon::templates::platform::kConfigurationFile, "r") : nullptr);
    if (!file)
        return kFileAccessFailed;
    // The profile is not applied: the links stay as they are.
    return kOutOfRange;
}

}  // namespace quon::genicam
