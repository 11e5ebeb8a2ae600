#pragma once
// A process known by its id and its start time. The kernel hands a process
// id out again once its process has died (soon where the range is small, as
// in a container), so a record that names a process by its id alone takes
// the next process of that id for it; the start time (clock ticks after
// boot, field 22 of /proc/<pid>/stat) tells the two apart. Reentrant.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quon::templates::platform {

// Trivial, as records in shared memory are (a value-initialised one, `{}`,
// is all zero: nobody).
struct ProcessIdentity {
    int32_t pid;
    uint32_t reserved;
    uint64_t startTime;  // 0: unknown (no /proc)

    bool known() const { return pid > 0; }
    friend auto operator<=>(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// Field `field` (3 or later: the process state, ...) of a line of
// /proc/<pid>/stat; nullopt for a line that is not one. The command name
// (field 2, in parentheses) may hold spaces and parentheses of its own: the
// fields after it count from its last ')'.
std::optional<std::string_view> statLineField(std::string_view line, int field);

// Field `field` of such a line as a number; nullopt when it is none.
std::optional<uint64_t> statLineNumber(std::string_view line, int field);

// The start time (field 22) in a line of /proc/<pid>/stat.
std::optional<uint64_t> startTimeInStatLine(std::string_view line);

// The line of /proc/<which>/stat (a process or thread id, or "self"); empty
// when there is no such process or /proc cannot be read.
std::string procStatLine(const std::string& which);

// The identity of the live process `pid` as /proc tells it now; nullopt when
// no such process is there (or /proc cannot be read).
std::optional<ProcessIdentity> identityOf(pid_t pid);

// The calling process's identity (again in a fork child, which has its own).
// Without a readable /proc the start time is 0: the id alone then.
ProcessIdentity currentProcessIdentity();

}  // namespace quon::templates::platform
