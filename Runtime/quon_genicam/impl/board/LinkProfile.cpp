// The low-level link profile of a board: the port map in force and, per
// board port, the applet link and the link speed of the last discovery.
#include "Driver.h"
#include "ModelCodes.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

namespace quon::genicam {
namespace {

enum : int32_t { kFileAccessFailed = -1006 };

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int32_t CDriver::StoreLowLevelLinkProfile(const char* fileName)
{
    if (!controller_)
        return kInvalidBoard;
    std::unique_ptr<std::FILE, FileCloser> file(fileName ? std::fopen(fileName, "w") : nullptr);
    if (!file)
        return kFileAccessFailed;
    std::FILE* out = file.get();
    std::fputs("# low level link profile v1.0\n", out);
    const uint64_t portMap = controller_->GetPortMap();
    if (portMap == 0)
        std::fputs("mux=0\n", out);
    else
        std::fprintf(out, "mux=0x%" PRIx64 "\n", portMap);
    for (uint32_t i = 0; i < controller_->GetPortCount(); ++i) {
        if (IPortInterface* port = controller_->GetPort(i)) {
            const uint32_t id = port->GetAppletLinkId();
            std::fprintf(out, "om_%" PRIu32 "=%" PRIu32 ",%" PRIu32 "\n", i, LinkMasterId(id), LinkIndex(id));
        } else {
            std::fprintf(out, "om_%" PRIu32 "=-1,-1\n", i);
        }
    }
    for (uint32_t i = 0; i < controller_->GetPortCount(); ++i) {
        IPortInterface* port = controller_->GetPort(i);
        std::fprintf(out, "speed_%" PRIu32 "=%" PRId32 "\n", i, port ? port->GetLinkSpeed() : -1);
    }
    return kOk;
}

int32_t CDriver::RestoreLowLevelLinkProfile(const char* fileName)
{
    if (!controller_)
        return kInvalidBoard;
    std::unique_ptr<std::FILE, FileCloser> file(fileName ? std::fopen(fileName, "r") : nullptr);
    if (!file)
        return kFileAccessFailed;
    // The profile is not applied: the links stay as they are.
    return kOutOfRange;
}

}  // namespace quon::genicam
