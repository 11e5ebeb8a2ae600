/*
 * Marks names of temporary files with the process that made them, and deletes those whose process
 * has ended. stagingMark writes the process id, start time and pid namespace; ownerOf parses these
 * numbers back out of a directory entry, and gone compares them with the processes of the moment.
 * Writer and parser must change together, since an entry whose name does not parse is left in
 * place.
 */
#include "StagingNames.h"
#include "FileOpen.h"

#include "FileSetJournal.h"
#include "ProcessIdentity.h"

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {
namespace {

constexpr std::string_view markStart = ".quon~";

uint64_t ownNamespace()
{
    struct stat st {};
    // 0 means the namespace could not be read; gone then declares no owner dead and nothing is
    // removed.
    return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// Reads decimal digits up to `end`; nullopt for none or another character.
std::optional<uint64_t> number(std::string_view text, size_t& at, char end)
{
    uint64_t value = 0;
    const size_t first = at;
    // Twenty digits hold the largest uint64_t. After a longer run the next character is a digit
    // instead of `end`, and the text is refused.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 20)
        value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
    if (at == first || at >= text.size() || text[at] != end)
        return std::nullopt;
    ++at;
    return value;
}

struct Owner {
    pid_t pid;
    uint64_t start;
    uint64_t pidNamespace;
};

// The owner a staging name records; nullopt for any other name.
std::optional<Owner> ownerOf(std::string_view name)
{
    if (name.empty() || name[0] != '.')
        return std::nullopt;
    // The last mark counts, as the name in front may hold the same text. In
    // ".a.txt.quon~12-345-678~Ab3dE9.tmp" the mark is at 6, the numbers are 12, 345 and 678, and
    // six letters precede the ending.
    const size_t mark = name.rfind(markStart);
    if (mark == std::string_view::npos || mark == 0)
        return std::nullopt;
    size_t at = mark + markStart.size();
    const auto pid = number(name, at, '-');
    const auto start = pid ? number(name, at, '-') : std::nullopt;
    const auto space = start ? number(name, at, '~') : std::nullopt;
    // kill takes 0 and negative ids as process groups, so an id that is 0 or would turn negative
    // in pid_t must not get through.
    if (!space || *pid == 0 || *pid > INT32_MAX)
        return std::nullopt;
    // The unique letters, then nothing or an ending.
    const size_t first = at;
    while (at < name.size() && name[at] != '.' &&
           ((name[at] >= '0' && name[at] <= '9') || (name[at] >= 'a' && name[at] <= 'z') ||
            (name[at] >= 'A' && name[at] <= 'Z')))
        ++at;
    if (at - first < 6 || at - first > 8 || (at < name.size() && name[at] != '.'))
        return std::nullopt;
    return Owner{static_cast<pid_t>(*pid), *start, *space};
}

bool gone(const Owner& owner)
{
    // Another namespace's process id names no process of this one.
    if (owner.pidNamespace != ownNamespace() || owner.pidNamespace == 0)
        return false;
    // Signal 0 only tests for existence. EPERM means a live process of another user, so ESRCH
    // alone counts as gone.
    if (::kill(owner.pid, 0) != 0 && errno == ESRCH)
        return true;
    // A live process of that id: the same one unless its start time differs.
    const std::optional<ProcessIdentity> now = identityOf(owner.pid);
    // A 0 on either side is an unknown start time and proves nothing, so the entry stays.
    return now && owner.start != 0 && now->startTime != 0 && now->startTime != owner.start;
}

void removeFolder(int parent, const char* name)
{
    const int fd = quon::templates::platform::openFolderAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // From here the stream owns fd and closedir closes it; the plain close is for a failed
    // fdopendir only.
    if (DIR* inside = ::fdopendir(fd)) {
        // Flag 0 removes no subfolder; with one inside, the AT_REMOVEDIR below fails and the
        // folder stays.
        while (const dirent* entry = ::readdir(inside))
            if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
                ::unlinkat(fd, entry->d_name, 0);
        ::closedir(inside);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

std::string stagingMark()
{
    const ProcessIdentity self = currentProcessIdentity();
    // The mark's leading dot is left off, so the caller has to put it in front, or ownerOf will
    // not recognise the name.
    return std::string(markStart.substr(1)) + std::to_string(self.pid) + "-" + std::to_string(self.startTime) + "-" +
           std::to_string(ownNamespace()) + "~";
}

bool stagingOwnerGone(const std::string& entryName)
{
    const std::optional<Owner> owner = ownerOf(entryName);
    return owner && gone(*owner);
}

void removeStaleStaging(const std::string& folder)
{
    const int fd = quon::templates::platform::openFolder(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    // What the record of an unfinished set names stays until the set is finished (FileSetJournal.h).
    const std::vector<std::string> kept = namesKeptByRecords(folder.empty() ? std::string(".") : folder);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.find(markStart) == std::string_view::npos || isSetRecordName(name) ||
            std::find(kept.begin(), kept.end(), name) != kept.end() || !stagingOwnerGone(entry->d_name))
            continue;
        struct stat st {};
        // A symbolic link is judged as itself, not by its target; being neither folder nor regular
        // file, it stays.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            removeFolder(fd, entry->d_name);
        else if (S_ISREG(st.st_mode))
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

void removeStaleStagingBeside(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
    removeStaleStaging(slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace quon::templates::platform
