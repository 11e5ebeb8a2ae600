#pragma once
// Register lengths come from the camera's description, or from the camera
// itself where a register's length is another feature's value. The engine
// allocates a buffer of a register's length before it reads the register,
// and a failed allocation aborts the process, so a length that no camera
// register can have is refused before the engine uses it: at loading where
// the description alone decides it, before each access where the camera does.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

typedef struct _ArvGc ArvGc;
typedef struct _ArvGcNode ArvGcNode;

namespace GenApi::engine {

class RegisterLengthGuard {
public:
    // Larger than any register of a camera (file-access buffers and tables
    // are kilobytes), small enough for the engine's buffer to be allocated.
    static constexpr uint64_t kLongestRegister = uint64_t{16} << 20;

    // Throws a GenICam exception when a register's length, decided by the
    // description alone, is one no camera register has: negative, zero,
    // longer than kLongestRegister, or, for a number's register, not 1 to 8
    // bytes.
    explicit RegisterLengthGuard(ArvGc* gc);

    // False when the camera decides some register's length.
    bool AllKnown() const { return cameraDecided_.empty(); }

    // The registers with a length the camera decides that an access to node
    // may read, those its own length depends on first.
    const std::vector<ArvGcNode*>& ReachedBy(ArvGcNode* node);

    // Throws when length is not one a camera register can have.
    static void Check(ArvGcNode* reg, uint64_t length);

private:
    // Checks reg's length once, after those of the registers it is read from.
    void Settle(ArvGcNode* reg, std::set<ArvGcNode*>& settled);

    std::set<ArvGcNode*> cameraDecided_;
    std::map<ArvGcNode*, std::vector<ArvGcNode*>> reached_;
};

}  // namespace GenApi::engine
