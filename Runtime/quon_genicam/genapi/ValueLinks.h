#pragma once
// The links by which a description's nodes name each other, and what the
// engine reads while it works out a node's value: the nodes behind its
// pValue, pAddress, pLength, pIndex (and the index's pOffset), a formula's or
// converter's pVariable, an indexed number's pIndex and the one of its
// pValueIndexed and pValueDefault links that the index picks, a formula
// nested in a register (its address), for a structure's entry the
// structure's register, for an enumeration every entry's value (its text is
// found by comparing the value with each entry's), and for a command its
// pCommandValue. The engine follows these by recursion on every read,
// without a guard and without keeping what it read, so a circle among them
// never ends, a long chain runs as deep, and a node read twice on the way
// doubles the work of everything below it. How often it reads each link
// per read of its owner depends on the owner's kind and on whether it has a
// pIndex; the counts are measured from the engine (EngineReadWeightsTest).
// A formula weighs as many reads as its tokens take the engine to evaluate,
// and a node the elements the engine walks over on each read (a register's
// every <Address>, an indexed number's every ValueIndexed) as many as they take.
// pIsImplemented, pIsAvailable, pIsLocked, pMin, pMax and pInc are worked
// out only for the node the caller accesses (its access mode, its range),
// not for the nodes its value reads; pSelected, pInvalidator and a
// category's pFeature are only looked up, never worked out. Circles through
// those end, and cameras have them. A Group only gathers the nodes it holds.
// Every walk here keeps its own stack: none recurses by the description's depth.
#include "NodeIndex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

typedef struct _ArvGc ArvGc;
typedef struct _ArvGcNode ArvGcNode;

namespace GenApi::engine {

// What the engine keeps of a description where its document does not show
// it, found in the description's text.
struct UnseenInDocument {
    // A pIndex's pOffset: the node named read is read as often as the index.
    struct Read {
        std::string owner;  // the name of the pIndex's node
        bool ownerHolds = false;  // owner names a node inside the nameless one (a structure's entry)
        std::string read;
    };
    std::vector<Read> indexOffsets;
    // Elements the engine does not build (ConfRom, IntKey, ...): by name, their element.
    std::map<std::string, std::string> unbuilt;
};

// A link that names no node of the document, or one the engine cannot use there.
struct BrokenLink {
    ArvGcNode* owner = nullptr;
    std::string link;    // the link's element: pValue, pPort, ...
    std::string target;  // the name it gives
    std::string fault;   // "no node has that name", "not a port", ...
};

// What reading a value costs, for the costliest value of a description.
struct ReadCost {
    uint32_t deepest = 0;        // nodes along the longest chain of reads
    uint64_t mostReads = 0;      // node reads of the costliest value, saturated
    ArvGcNode* costliest = nullptr;
    std::vector<uint64_t> reads;  // by node index: the node reads of its value
};

// A formula's tokens that the engine evaluates in the time of one node read
// (about 30 ns a token against 0.4 to 1.3 us a read, measured with the
// engine; its first read also parses them, see kParsedCharactersPerRead).
inline constexpr uint64_t kTokensPerRead = 8;
// The characters of a formula the engine's first parse goes over in the
// time of one node read (about 100 to 150 ns a character, parentheses as
// much as the rest, measured by FormulaParseCostTest).
inline constexpr uint64_t kParsedCharactersPerRead = 2;
// The elements the engine walks over in the time of one node read: the
// parts of a register's address it sums, the indexed values it looks
// through (it reads the text of each, at about 100 ns an element).
inline constexpr uint64_t kElementsPerRead = 8;
// The levels of a pValue chain whose access modes the engine looks up in
// the time of one node read: before it reads a node it works out its
// access mode, which is its pValue's, all the way down the chain, so the
// head of a chain of n reads in the square of n.
inline constexpr uint32_t kLevelsPerRead = 4;

class ValueLinks {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    ValueLinks(ArvGc* gc, const UnseenInDocument& unseen);

    // The first link, in document order, that names no node or a node of
    // the wrong kind; every link counts, the engine's own lookups included.
    const std::optional<BrokenLink>& FirstBroken() const { return broken_; }

    uint32_t Count() const { return static_cast<uint32_t>(nodes_.size()); }
    ArvGcNode* Node(uint32_t index) const { return nodes_[index]; }
    // kNone for a node the document does not hold.
    uint32_t IndexOf(ArvGcNode* node) const;

    // A circle of reads as its nodes, the first one again at the end; empty
    // when there is none.
    std::vector<ArvGcNode*> FindCircle() const;
    // The longest chain of reads, and the most node reads one value takes
    // (a read followed twice counts twice). Only without a circle.
    ReadCost Measure() const;
    // Marks every node whose value reads, at any depth, a node marked in
    // targets; the targets themselves stay marked.
    std::vector<bool> Reaching(std::vector<bool> targets) const;
    // The nodes marked in within that reading the roots' values reads, the
    // roots too, each once and after the nodes it reads. Only without a circle.
    // Costs the nodes it passes, plus a mark for each node of the document.
    std::vector<uint32_t> ReadOrder(const std::vector<uint32_t>& roots, const std::vector<bool>& within) const;
    // How often one read of reader reads read, along every chain between
    // them (where the engine picks one of several, the most), saturated.
    // Only without a circle.
    uint64_t TimesRead(uint32_t reader, uint32_t read) const;
    // The nodes reader's value reads directly, sorted, each once.
    std::vector<uint32_t> DirectReads(uint32_t reader) const
    {
        std::vector<uint32_t> direct(ReadsBegin(reader), ReadsEnd(reader));
        std::sort(direct.begin(), direct.end());
        direct.erase(std::unique(direct.begin(), direct.end()), direct.end());
        return direct;
    }
    // By node index, for the nodes marked in within: own plus the sums of
    // the nodes it reads, each chain of reads counted (never less than the
    // sum over the distinct nodes reached), saturated. Only without a circle.
    std::vector<uint64_t> SumAlongReads(const std::vector<uint64_t>& own, const std::vector<bool>& within) const;
    // The same with the most of one chain of reads instead of the sum of all.
    std::vector<uint64_t> MostAlongReads(const std::vector<uint64_t>& own, const std::vector<bool>& within) const;

private:
    template <class Combine>
    std::vector<uint64_t> AlongReads(const std::vector<uint64_t>& own, const std::vector<bool>& within,
                                     Combine combine) const;
    // Follows the reads from each root, nodes outside within left out, and
    // calls finished(node) once the nodes it reads are finished. False, with
    // the circle when asked for, when a chain of reads comes back to itself.
    template <class Finished>
    bool Walk(const std::vector<uint32_t>& roots, const std::vector<bool>* within, Finished finished,
              std::vector<ArvGcNode*>* circle) const;
    // The nodes node reads directly, one entry for each time the engine
    // reads it; those from Picked on are alternatives, one of them read.
    const uint32_t* ReadsBegin(uint32_t node) const { return reads_.data() + first_[node]; }
    const uint32_t* Picked(uint32_t node) const { return reads_.data() + picked_[node]; }
    const uint32_t* ReadsEnd(uint32_t node) const { return reads_.data() + first_[node + 1]; }

    std::vector<ArvGcNode*> nodes_;
    NodeIndex index_;
    // Compressed rows: the reads of node i are reads_[first_[i] .. first_[i + 1]).
    std::vector<uint32_t> first_;
    std::vector<uint32_t> picked_;
    std::vector<uint32_t> reads_;
    // By node index: the reads its own work weighs (a formula's tokens).
    std::vector<uint64_t> weight_;
    // By node index: the node its pValue names, or kNone.
    std::vector<uint32_t> valueOf_;
    std::optional<BrokenLink> broken_;
};

}  // namespace GenApi::engine
