#include "RuntimeDir.h"

#include "ReadBounds.h"
#include "FileOpen.h"

#include "FileSizeLimit.h"
#include "LockFileRemoval.h"
#include "Logging.h"
#include "NeverDestroyed.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quon::templates::platform {
namespace {

void makeDirs(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return;
        }
    }
}

std::string hex(uint64_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// One line of /proc/self/uid_map: uids inside [inside, inside + count) are
// outside + (uid - inside) in the namespace above.
struct UidRange {
    uint64_t inside = 0;
    uint64_t outside = 0;
    uint64_t count = 0;
};

std::vector<UidRange> uidMap()
{
    std::vector<UidRange> ranges;
    PlainFileInput in("/proc/self/uid_map", kKernelText, PlainFileInput::Source::kernelFile);
    for (UidRange r; in >> r.inside >> r.outside >> r.count;)
        ranges.push_back(r);
    return ranges;
}

// The user as the namespace above sees it: outside a user namespace the uid
// itself. The fallback folder is named by it, so that inside `unshare -r`
// (uid 0) it is not root's /tmp/quon-0 of the host.
uid_t outsideUid()
{
    const uid_t uid = getuid();
    for (const UidRange& r : uidMap())
        if (uid >= r.inside && uid - r.inside < r.count)
            return static_cast<uid_t>(r.outside + (uid - r.inside));
    return uid;
}

}  // namespace

namespace {

bool isOverflowUid(uid_t owner)
{
    PlainFileInput in("/proc/sys/kernel/overflowuid", kKernelText, PlainFileInput::Source::kernelFile);
    uint64_t overflow = 0;
    return (in >> overflow) && owner == overflow;
}

}  // namespace

bool unmappedOwner(uid_t owner)
{
    if (!isOverflowUid(owner))
        return false;
    const std::vector<UidRange> ranges = uidMap();
    if (ranges.empty())
        return false;  // no map read: the uid may be a real one
    return std::none_of(ranges.begin(), ranges.end(),
                        [&](const UidRange& r) { return owner >= r.inside && owner - r.inside < r.count; });
}

bool ownerMayBeUnmapped(uid_t owner)
{
    if (!isOverflowUid(owner))
        return false;
    uint64_t mapped = 0;
    for (const UidRange& r : uidMap())
        mapped += r.count;
    return mapped < 4294967295ull;  // the whole map of the initial namespace maps all
}

namespace {

// Who besides the user may own a folder or link on the way: root, and an
// owner the user namespace does not map (the host's root for /, /tmp...),
// whom nobody in the namespace can act as.
bool trustedOwner(uid_t owner)
{
    return owner == geteuid() || owner == 0 || unmappedOwner(owner);
}

// When the namespace maps a user to the overflow uid, the host's root (/,
// /tmp) shows as that user: what the user can change is the map.
std::string overflowMapped(uid_t owner)
{
    if (!ownerMayBeUnmapped(owner) || unmappedOwner(owner))
        return "";
    return " (this user namespace maps a user to uid " + std::to_string(owner) +
           ", the uid it shows for every user it does not map, the host's root among them: map no user to it)";
}

// Where the runtime folder comes from, so that a refusal can say what to change.
enum class FolderSource { explicitSetting, userRuntimeDir, fallback };

std::string chooseRuntimeDir(FolderSource& source)
{
    std::string dir;
    if (const char* d = std::getenv("QUON_RUNTIME_DIR"); d && *d) {
        dir = d;
        source = FolderSource::explicitSetting;
    } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
        dir = std::string(x) + "/quon";
        source = FolderSource::userRuntimeDir;
    } else {
        dir = "/tmp/quon-" + std::to_string(outsideUid());
        source = FolderSource::fallback;
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// The folder as the file system knows it: its canonical path once it exists
// (links, ".", "..", repeated and trailing '/' resolved), so that every
// spelling of one folder gives one set of names and two folders never share
// one. Unlike the folder's device and inode, the path stays when the folder
// is removed and made again: the blocks a crashed group left are found again
// by the names of the next group (which removes them), and by a sweep of the
// folder after its processes ended.
std::string canonicalFolder(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path = fs::absolute(dir, error);
    if (error)
        path = dir;
    const fs::path canonical = fs::weakly_canonical(path, error);
    std::string text = (error ? path.lexically_normal() : canonical).string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// What is wrong with a folder, for the mend a refusal proposes.
enum class Fault { missing, foreign, foreignOnThePath, writable };

std::string folderRemedy(Fault fault, FolderSource source, const std::string& folder)
{
    const bool explicitSetting = source == FolderSource::explicitSetting;
    switch (fault) {
    case Fault::missing:
        return explicitSetting ? "use a folder you can make, or unset QUON_RUNTIME_DIR"
                               : "set QUON_RUNTIME_DIR to a folder of your own";
    case Fault::foreign:
        return explicitSetting ? "use a folder of your own, or unset QUON_RUNTIME_DIR"
                               : "remove it, or set QUON_RUNTIME_DIR to a folder of your own";
    case Fault::foreignOnThePath:
        return explicitSetting ? "use a folder whose every folder on the way is yours or root's, or unset QUON_RUNTIME_DIR"
                               : "set QUON_RUNTIME_DIR to a folder whose every folder on the way is yours or root's";
    case Fault::writable:
        break;
    }
    return "let only you write to it (chmod go-w " + folder + "), or " +
           (explicitSetting ? "unset QUON_RUNTIME_DIR" : "set QUON_RUNTIME_DIR to a folder only you can write to");
}

std::string octal(mode_t mode)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

void checkOwner(const struct stat& st, const std::string& what, const std::string& remedy)
{
    if (st.st_uid != geteuid())
        refuseNamedObject(what + " belongs to uid " + std::to_string(st.st_uid) + ", not to you (uid " +
                          std::to_string(geteuid()) + "): " + remedy);
}

// Who besides the owner may write into a folder, as a refusal says it.
std::string writers(mode_t mode)
{
    const bool group = (mode & S_IWGRP) != 0;
    const bool others = (mode & S_IWOTH) != 0;
    return group && others ? "its group and by others" : group ? "its group" : "others";
}

// The folder a spelling names, and whether a link led there.
struct FollowedPath {
    std::string path;  // absolute, without links; what does not exist yet is taken as written
    bool linked = false;
};

// A folder on the way to the runtime folder: whoever may rename or replace an
// entry in it may move the runtime folder away. As OpenSSH asks of every
// folder on a key file's path, it must be root's or the user's, and neither
// group nor others may write into it unless its sticky bit lets nobody but an
// entry's owner rename it (/tmp).
void checkFolderOnThePath(const std::string& dir, const std::string& folder, FolderSource source)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;  // the walk says what is wrong with what follows
    const std::string what = "runtime folder " + dir + " goes through " + folder;
    if (!trustedOwner(st.st_uid))
        refuseNamedObject(what + ", a folder of uid " + std::to_string(st.st_uid) + ", not yours (uid " +
                          std::to_string(geteuid()) + ") nor root's" + overflowMapped(st.st_uid) + ": " +
                          folderRemedy(Fault::foreignOnThePath, source, dir));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        refuseNamedObject(what + ", writable by " + writers(st.st_mode) + " without the sticky bit (mode " +
                          octal(st.st_mode) + "): let only its owner write to it (chmod go-w " + folder +
                          "), or " +
                          (source == FolderSource::explicitSetting ? "unset QUON_RUNTIME_DIR"
                                                                   : "set QUON_RUNTIME_DIR to a folder whose every "
                                                                     "folder only you or root can write to"));
}

// Walks the folder's path one component at a time, as the kernel resolves
// it, checks every folder it looks into (checkFolderOnThePath) and follows
// every link on it, each of which must be the user's own or root's: only a
// link's owner can point it elsewhere (in a sticky folder such as /tmp
// nobody else can replace it), and a link anywhere on the path moves the
// folder.
FollowedPath followOwnLinks(const std::string& dir, FolderSource source)
{
    namespace fs = std::filesystem;
    std::vector<std::string> pending;  // components still to walk, the next one last
    auto walkNext = [&pending](const fs::path& path) {
        std::vector<std::string> parts;
        for (const fs::path& part : path.relative_path())
            parts.push_back(part.string());
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    std::error_code error;
    const fs::path absolute = fs::absolute(dir, error);
    walkNext(error ? fs::path(dir) : absolute);
    std::string spelled = absolute.lexically_normal().string();
    while (spelled.size() > 1 && spelled.back() == '/')
        spelled.pop_back();
    FollowedPath followed;
    std::string resolved;  // "" is the root
    bool missing = false;
    for (int hops = 0; !pending.empty();) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            resolved.erase(resolved.rfind('/') == std::string::npos ? 0 : resolved.rfind('/'));
            continue;
        }
        if (!missing)
            checkFolderOnThePath(dir, resolved.empty() ? "/" : resolved, source);
        const std::string next = resolved + "/" + part;
        struct stat st {};
        if (!missing && ::lstat(next.c_str(), &st) != 0)
            missing = true;  // the rest is made later, or can not be seen
        if (missing || !S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        // The folder as written, or a link on its way (also one that leads
        // back to the folder).
        const bool named = !followed.linked &&
                           std::all_of(pending.begin(), pending.end(), [](const std::string& p) { return p.empty(); });
        auto link = [&](bool itself) {
            return "runtime folder " + dir + (itself ? " is a link" : " goes through " + next + ", a link");
        };
        if (!trustedOwner(st.st_uid))
            refuseNamedObject(link(named) + " of uid " + std::to_string(st.st_uid) + ", not yours (uid " +
                              std::to_string(geteuid()) + ") nor root's" + overflowMapped(st.st_uid) + ": " +
                              folderRemedy(named ? Fault::foreign : Fault::foreignOnThePath, source, dir));
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
        if (n <= 0 || ++hops > 40)
            refuseNamedObject(link(named || next == spelled) + " that can not be followed: " +
                              folderRemedy(Fault::foreign, source, dir));
        target[n] = 0;
        followed.linked = true;
        const fs::path targetPath(target);
        if (targetPath.is_absolute())
            resolved.clear();
        walkNext(targetPath);
    }
    followed.path = resolved.empty() ? "/" : resolved;
    return followed;
}

}  // namespace

// What matters of the folder is that nobody else can put or replace an entry
// in it, as OpenSSH's StrictModes asks of ~/.ssh: a folder made by a plain
// mkdir (0755) is fine. The objects in it are the user's alone (see below).
// A link of the user's own to such a folder is that folder.
std::string privateRuntimeDir()
{
    FolderSource source;
    const std::string dir = chooseRuntimeDir(source);
    // Links are checked before anything is made through them.
    FollowedPath followed = followOwnLinks(dir, source);
    struct stat st {};
    if (::lstat(followed.path.c_str(), &st) != 0) {
        makeDirs(dir);
        followed = followOwnLinks(dir, source);
    }
    // Without links, "." or "..": the canonical path once it exists.
    const std::string& target = followed.path;
    const std::string& folder = target;
    const std::string what = "runtime folder " + dir + (followed.linked ? " (a link to " + folder + ")" : "");
    if (::lstat(target.c_str(), &st) != 0)
        refuseNamedObject("runtime folder " + dir +
                          (followed.linked ? " is a link to " + folder + ", which does not exist: " : " can not be created: ") +
                          folderRemedy(Fault::missing, source, folder));
    if (!S_ISDIR(st.st_mode))
        refuseNamedObject(what + " is not a folder: " + folderRemedy(Fault::foreign, source, folder));
    checkOwner(st, what, folderRemedy(Fault::foreign, source, folder));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refuseNamedObject(what + " is writable by " + writers(st.st_mode) + " (mode " + octal(st.st_mode) +
                          "): " + folderRemedy(Fault::writable, source, folder));
    // As the overflow uid, a folder of any user the namespace does not map
    // shows as one's own (a squatter's /tmp/quon-<uid> among them). Neither
    // group nor others may write into it (above), so only its owner can.
    if (ownerMayBeUnmapped(st.st_uid) && ::faccessat(AT_FDCWD, target.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        refuseNamedObject(what + " belongs to uid " + std::to_string(st.st_uid) +
                          ", which in this user namespace stands also for every user it does not map, and you "
                          "can not write into it, so it is not yours: " +
                          folderRemedy(Fault::foreign, source, folder));
    return folder;
}

// Files of named objects and shared blocks carry the state of a group: only
// their owner may read or write them.
void checkPrivateFile(int fd, const std::string& path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        refuseNamedObject(path + " can not be inspected");
    if (!S_ISREG(st.st_mode))
        refuseNamedObject(path + " is not a plain file: remove it, or set QUON_RUNTIME_DIR to another folder");
    checkOwner(st, path, "set QUON_RUNTIME_DIR to a folder of your own");
    if ((st.st_mode & 077) != 0)
        refuseNamedObject(path + " is open to others (mode " + octal(st.st_mode) +
                          "): remove it once no program of yours uses it");
}

void refuseNamedObject(const std::string& reason)
{
    recordRefusal(reason);
    throw std::runtime_error(reason);
}

void recordRefusal(const std::string& reason)
{
    using namespace tools::logging;
    Logger& logger = Logging::getLogger("quon.platform");
    if (logger.isEnabled(LevelError)) {
        logger.log(LevelError, threadRecord("Refused: " + reason));
    } else {
        // A refusal asks the user to change something, and the failing call
        // can often answer only a code: say it even without logging. Once per
        // reason and library copy, so that retries stay quiet.
        static std::mutex mutex;
        static auto* told = new std::set<std::string>;
        std::lock_guard<std::mutex> guard(mutex);
        if (told->insert(reason).second)
            (void)limitedFprintf(stderr, "quon: refused: %s\n", reason.c_str());
    }
}

void recordNamedObjectRepair(const std::string& what)
{
    using namespace tools::logging;
    Logger& logger = Logging::getLogger("quon.platform");
    if (logger.isEnabled(LevelWarning))
        logger.log(LevelWarning, threadRecord("Repaired: " + what));
}

int openPrivateFile(const std::string& path)
{
    const int fd = quon::templates::platform::openForWriting(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error("failed to open " + path);
    try {
        checkPrivateFile(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// FNV-1a, 64 bits: the same value in every build and process, unlike
// std::hash, whose value is the library's to choose.
uint64_t stableNameHash(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string sanitizeObjectName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name)
        out += (c < 0x20 || c == '/' || c == '\\' || c == 0x7f) ? '_' : static_cast<char>(c);
    if (out.empty() || out == "." || out == "..")
        out = "_" + out;
    for (size_t p = out.find(".."); p != std::string::npos; p = out.find("..", p))
        out[p] = '_';
    constexpr size_t maxLength = 160;
    if (out.size() > maxLength)
        out = out.substr(0, maxLength - 17) + "-" + hex(stableNameHash(name));
    return out;
}

std::string userObjectPrefix() { return "quon-" + std::to_string(outsideUid()) + "-"; }

std::string sharedMemoryPrefix(const std::string& folder)
{
    const std::string dir = canonicalFolder(folder);
    return "/" + userObjectPrefix() + hex(stableNameHash(dir)) + "-";
}

std::string namedObjectPrefix()
{
    const std::string prefix = sharedMemoryPrefix(privateRuntimeDir());
    // Never destroyed: named objects are opened up to the end of the process.
    static std::mutex mutex;
    static NeverDestroyed<std::set<std::string>> swept;
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        first = swept->insert(prefix).second;
    }
    if (first)
        removeUnheldFiles(prefix.substr(1));
    return prefix;
}

std::string sharedMemoryName(const std::string& name)
{
    return namedObjectPrefix() + sanitizeObjectName(name);
}

std::string sharedMemoryPath(const std::string& shmName) { return "/dev/shm" + shmName; }

std::string lockFilePath(const std::string& name)
{
    return sharedMemoryPath(namedObjectPrefix() + sanitizeObjectName(name) + ".lock");
}

}  // namespace quon::templates::platform
