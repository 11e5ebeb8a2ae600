// Lines of /proc/locks as the holder of an flock is found in them: the
// first line of the input names the device and inode, the rest is the
// file's text. The answer is a number of the line before that device, and
// a holder that keeps a sharer out keeps
// an exclusive taker out too.
#include "FuzzSupport.h"
#include "LockWait.h"

#include <string>
#include <string_view>
#include <sys/file.h>

using namespace quon::templates::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    const std::string_view device = text.substr(0, newline);
    std::string_view rest = text.substr(newline + 1);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const pid_t exclusive = fileLockHolderInLine(line, device, LOCK_EX);
        const pid_t shared = fileLockHolderInLine(line, device, LOCK_SH);
        QUON_FUZZ_CHECK(exclusive >= 0 && shared >= 0, "a negative holder");
        QUON_FUZZ_CHECK(shared == 0 || shared == exclusive, "a sharer kept out by another holder than a taker");
        if (exclusive > 0) {
            const size_t pidAt = line.find(std::to_string(exclusive));
            const size_t deviceAt = line.rfind(device);
            QUON_FUZZ_CHECK(line.find("FLOCK") != std::string_view::npos, "a holder of a line that is no flock");
            QUON_FUZZ_CHECK(pidAt != std::string_view::npos && deviceAt != std::string_view::npos && pidAt < deviceAt,
                            "a holder that is not a number before the device");
        }
    }
    return 0;
}
