#pragma once
// Tests that check what another user may do run that user's side as nobody
// (uid and gid 65534) when the suite runs as root; the folders they share
// must be ones that user can reach, also when TMPDIR is a private folder.
#include "TempDir.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace quon::testing {

inline constexpr uid_t otherUserId = 65534;

// Whether this process can give files to other users and become them: root
// whose user namespace maps them (as root on the host, not as the uid 0 of
// `unshare -r`, which maps only itself). Tests that need another user's
// files or processes skip without it.
bool canActAsOtherUsers();

// Clears this thread's effective capabilities for as long as it lives, and
// does nothing without them: the uid 0 of a user namespace (`unshare -r`)
// that can not become another user may still write where an ordinary user
// can not (its capabilities hold over its own files). Tests that act as an
// ordinary user take them off.
class WithoutCapabilities {
public:
    WithoutCapabilities();
    ~WithoutCapabilities();
    WithoutCapabilities(const WithoutCapabilities&) = delete;
    WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

private:
    bool cleared_ = false;
    unsigned effective_[2] = {};
};

// Gives up root's rights for good and becomes the other user (groups
// included); false when that is refused. Call it in a child process.
bool becomeOtherUser();

// Runs fn as the other user in a child of fork, with umask 0; fn's result is
// the child's exit code (90: the switch was refused).
int runAsOtherUser(const std::function<int()>& fn);

// Why the other user cannot reach the folder: the first folder on its path
// that does not let others pass; empty when it can.
std::string whyOtherUserCannotReach(const std::filesystem::path& folder);

// A fresh folder, open to all (mode 0777), that the other user can reach:
// below TMPDIR when it can pass there, else below /tmp. Null, with the
// reason in whyNot, when neither is within its reach.
std::unique_ptr<TempDir> tempDirOtherUserReaches(std::string& whyNot);

}  // namespace quon::testing
