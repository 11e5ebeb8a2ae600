/*
 * Lets a test act with fewer rights: as another user in a forked child, or in the same thread with
 * its effective capabilities cleared. canActAsOtherUsers tells beforehand whether switching can
 * work. tempDirOtherUserReaches finds a shared folder by testing each candidate parent with
 * whyOtherUserCannotReach.
 */
#include "OtherUser.h"

#include "ChildProcess.h"

#include <cstdint>
#include <fstream>
#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::testing {

bool canActAsOtherUsers()
{
    if (::geteuid() != 0)
        return false;
    // Every uid a test gives files to: the other user and a third one.
    auto mapped = [](uint64_t uid) {
        std::ifstream map("/proc/self/uid_map");
        // Each row is a range of ids. The row "0 1000 1" maps uid 0 alone: 65534 - 0 is not below
        // 1, so the answer is false. Subtracting, and not adding inside and count, rules out
        // overflow.
        for (uint64_t inside, outside, count; map >> inside >> outside >> count;)
            if (uid >= inside && uid - inside < count)
                return true;
        return false;
    };
    return mapped(otherUserId) && mapped(65533) && mapped(65532);
}

namespace {

bool capabilities(__user_cap_data_struct (&data)[2], bool set)
{
    // This version passes the capability sets as two 32-bit halves, hence the array of two; pid 0
    // means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

}  // namespace

WithoutCapabilities::WithoutCapabilities()
{
    __user_cap_data_struct data[2] = {};
    if (!capabilities(data, false) || (data[0].effective == 0 && data[1].effective == 0))
        return;
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    // Only the effective set is cleared. The permitted set stays, and that is what allows the
    // destructor to raise the same bits again, on the same thread.
    data[0].effective = data[1].effective = 0;
    cleared_ = capabilities(data, true);
}

WithoutCapabilities::~WithoutCapabilities()
{
    __user_cap_data_struct data[2] = {};
    if (!cleared_ || !capabilities(data, false))
        return;
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    (void)capabilities(data, true);
}

bool becomeOtherUser()
{
    // The order matters: once the uid is given up, the process may no longer change its groups.
    // Setting the real, effective and saved ids leaves none to switch back to.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(otherUserId, otherUserId, otherUserId) == 0 &&
           ::setresuid(otherUserId, otherUserId, otherUserId) == 0;
}

int runAsOtherUser(const std::function<int()>& fn)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 90;
        try {
            if (becomeOtherUser()) {
                ::umask(0);
                // Only the low 8 bits reach the parent, so a result of 256 would arrive as 0. 90
                // and 99 are used here for a refused switch and an exception.
                code = fn();
            }
        } catch (...) {
            code = 99;
        }
        ::_exit(code);
    }
    return pid < 0 ? -1 : waitChild(pid);
}

std::string whyOtherUserCannotReach(const std::filesystem::path& folder)
{
    const std::filesystem::path absolute = std::filesystem::absolute(folder);
    std::filesystem::path at;
    for (const auto& part : absolute) {
        at /= part;
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0)
            return at.string() + " cannot be read";
        // An owner is judged by the owner bits alone, even where the bits for others would allow
        // more. A folder of root's with mode 0700 fails, one with 0711 passes.
        const bool passes = st.st_uid == otherUserId ? (st.st_mode & S_IXUSR) != 0 : (st.st_mode & S_IXOTH) != 0;
        if (!passes)
            return at.string() + " does not let uid " + std::to_string(otherUserId) + " pass";
    }
    return {};
}

std::unique_ptr<TempDir> tempDirOtherUserReaches(std::string& whyNot)
{
    whyNot.clear();
    for (const std::filesystem::path& parent : {std::filesystem::temp_directory_path(), std::filesystem::path("/tmp")}) {
        const std::string why = whyOtherUserCannotReach(parent);
        if (!why.empty()) {
            // The reason for TMPDIR stays in whyNot even when /tmp then works, so success shows in
            // the returned pointer, not in an empty text.
            whyNot += (whyNot.empty() ? "" : "; ") + why;
            continue;
        }
        auto dir = std::make_unique<TempDir>(TempDir::below(parent));
        // Set explicitly, since the umask does not apply to a change of permissions as it does to
        // creation.
        std::filesystem::permissions(dir->path(), std::filesystem::perms::all);
        return dir;
    }
    return nullptr;
}

}  // namespace quon::testing
