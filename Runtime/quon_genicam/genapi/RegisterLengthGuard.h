#pragma once
// Register lengths come from the camera's description, or from the camera
// itself where a register's length is another register's value. The engine
// allocates a buffer of a register's length before it reads the register,
// and a failed allocation aborts the process, so a length that no camera
// register can have is refused before the engine uses it: at loading where
// the description alone decides it, before each access where the camera does.
// Every link of the description names a node of the kind it needs, and the
// engine works a value out by recursion over what it reads, so a description
// with a link to no node, reads that go in a circle, chains deeper than
// kDeepestReads or a value that takes more than kMostReads node reads is
// refused at loading, all found in one linear pass over the links. So is a
// node whose access takes more than kMostReads node reads with the lengths
// checked before it (each one the engine works out reads the chain behind
// it) or, for an enumeration, with every entry's value and availability,
// which the engine reads to set one, and one that reads a chain of more
// than kMostLengthChecks lengths the camera decides, and a node whose write
// takes more than kMostReads node reads with the ranges worked out on the
// way down its chain.
#include "FirstParses.h"
#include "ValueLinks.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace GenApi::engine {

class RegisterLengthGuard {
public:
    // Larger than any register of a camera (file-access buffers and tables
    // are kilobytes), small enough for the engine's buffer to be allocated.
    static constexpr uint64_t kLongestRegister = uint64_t{16} << 20;
    // What the registers of a description may take as a whole. The engine
    // keeps a buffer of a register's length for each register node it has
    // read, for the life of the node map, and the register cache one copy
    // of each fixed register at most: what finished calls leave behind is
    // bounded by this. A camera's registers come to kilobytes, with its
    // file buffers and tables to a few megabytes. Fixed lengths are summed
    // at loading; a length the camera decides is added as it is checked.
    static constexpr uint64_t kMostRegisterBytes = uint64_t{64} << 20;
    // The longest chain of reads one value may take. A camera's chains are a
    // few nodes long. The engine looks up access modes all the way down at
    // each level, so reading the head of a chain takes time in the square of
    // its length: under 10 ms at this limit (the camera benchmark reads one;
    // 1.3 s at 4,000), and well within a thread's stack (under 512 bytes
    // per level).
    static constexpr uint32_t kDeepestReads = 256;
    // The most node reads one value may take, each node counted as often as
    // the engine reads it (it keeps nothing between them, so a node read
    // twice at each level of a chain doubles the count per level; how often
    // each link is read is measured from the engine). The simulated and the
    // test camera's values take 5 at most; at this bound the costliest value
    // reads from memory in about 0.1 s, and a register chain of 15 double
    // reads still loads.
    static constexpr uint64_t kMostReads = uint64_t{1} << 16;
    // The most lengths the camera decides along one chain of reads from an
    // access. Each is worked out before the access, and the engine works
    // out again every length below it on the way, so a chain of them costs
    // the square of its length per access, and the cube to read each of
    // its nodes. A camera's lengths depend on one or two.
    static constexpr uint64_t kMostLengthChecks = 32;

    // Throws a GenICam exception when a link names no node or one of the
    // wrong kind, when the description's reads go in a circle, further than
    // kDeepestReads or past kMostReads, or when a register's length,
    // decided by the description alone, is one no camera register has:
    // negative, zero, longer than kLongestRegister, or, for a number's
    // register, not 1 to 8 bytes.
    // unseen: what the description's text shows that the engine's document does not.
    RegisterLengthGuard(ArvGc* gc, const UnseenInDocument& unseen);

    // False when the camera decides some register's length.
    bool AllKnown() const { return allKnown_; }

    // The node reads one read (one write) of node takes, as counted at
    // loading; 0 for a node the document does not hold.
    uint64_t ReadsOfValue(ArvGcNode* node) const { return at(valueReads_, node); }
    uint64_t ReadsOfWrite(ArvGcNode* node) const { return at(writeReads_, node); }
    // The node reads working out node's access takes: its pIsImplemented,
    // pIsAvailable and pIsLocked, as often as the engine reads each.
    uint64_t ReadsOfAccess(ArvGcNode* node) const { return at(accessReads_, node); }
    // The features a category lists, each link counted.
    uint64_t Listed(ArvGcNode* node) const { return at(listed_, node); }
    enum class Work { kValue, kWrite, kAccess };
    // Before work on node (its value, a write, its access): charges by pay
    // the first parses of the formulas it may evaluate, unless parsed, then
    // the node reads the work takes (0 for a node the document does not
    // hold: pay still looks at its bound). One lookup of the node; once its
    // formulas are all parsed, no walk.
    bool PayWork(ArvGcNode* node, Work work, const std::function<bool(uint64_t)>& pay);
    // An engine call that evaluates node's value answered.
    void FirstParseMade(ArvGcNode* node);
    // The caller's outermost call on the node map ended.
    void EndCall() { parses_.EndCall(); }

    // The registers with a length the camera decides that an access to node
    // may read, those its own length depends on first. Worked out once per node.
    const std::vector<ArvGcNode*>& ReachedBy(ArvGcNode* node) const;

    // Throws when length is not one a camera register can have.
    static void Check(ArvGcNode* reg, uint64_t length);
    // Counts the buffer the engine keeps for reg, of a length the camera
    // decided; false, counting nothing, when the registers' buffers would
    // pass kMostRegisterBytes.
    bool Hold(ArvGcNode* reg, uint64_t length);

private:
    // What an access to the node at index may read besides its value: its
    // own links that are worked out (access, range, command value) and its
    // entries', the node itself first.
    std::vector<uint32_t> AccessRoots(uint32_t at) const;
    // Throws for a node whose access, lengths checked first, takes more than kMostReads.
    void BoundAccesses(const ReadCost& cost) const;

    uint64_t at(const std::vector<uint64_t>& reads, ArvGcNode* node) const
    {
        const uint32_t index = links_.IndexOf(node);
        return index == ValueLinks::kNone ? 0 : reads[index];
    }

    ValueLinks links_;
    FirstParses parses_{links_};
    std::vector<uint64_t> valueReads_;
    std::vector<uint64_t> writeReads_;
    std::vector<uint64_t> accessReads_;
    std::vector<uint64_t> listed_;
    mutable std::unordered_map<ArvGcNode*, std::vector<ArvGcNode*>> reached_;
    const std::vector<ArvGcNode*> none_;
    // By node index: registers whose length reads a register.
    std::vector<bool> cameraDecided_;
    // By node index: nodes whose value reads one of those, them included.
    std::vector<bool> readsCameraDecided_;
    // By node index: every formula an access to it may evaluate is parsed
    // (it only grows: a parse is kept for the node map's life).
    std::vector<bool> accessParsed_;
    bool allKnown_ = true;
    // The bytes of the fixed registers, and the lengths last checked of those the camera decides.
    uint64_t fixedBytes_ = 0;
    uint64_t heldBytes_ = 0;
    std::unordered_map<ArvGcNode*, uint64_t> held_;
};

}  // namespace GenApi::engine
