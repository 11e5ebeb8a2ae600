#pragma once
// What the engine reads while it works out a node's value: the nodes behind
// its pValue, pAddress, pLength, pIndex (and the index's pOffset), pVariable,
// pValueIndexed and pValueDefault links, an address formula nested in it, and
// for a structure's entry the structure's register. The engine follows these
// by recursion on every read, without a guard, so a circle among them never
// ends and a long chain runs as deep. pIsImplemented, pIsAvailable, pIsLocked,
// pMin, pMax, pInc and pCommandValue are read only for the node the caller
// accesses, not for the nodes its value reads, and pSelected, pInvalidator and
// pFeature are never evaluated: circles through them are ordinary.
// Every walk here keeps its own stack: none recurses by the description's depth.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

typedef struct _ArvGc ArvGc;
typedef struct _ArvGcNode ArvGcNode;

namespace GenApi::engine {

class ValueLinks {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // extraReads: by the nodes' names, reads that the document's nodes do not
    // show (a pIndex's pOffset).
    ValueLinks(ArvGc* gc, const std::vector<std::pair<std::string, std::string>>& extraReads);

    uint32_t Count() const { return static_cast<uint32_t>(nodes_.size()); }
    ArvGcNode* Node(uint32_t index) const { return nodes_[index]; }
    // kNone for a node the document does not hold.
    uint32_t IndexOf(ArvGcNode* node) const;

    // A circle of reads as its nodes, the first one again at the end; empty
    // when there is none.
    std::vector<ArvGcNode*> FindCircle() const;
    // The most nodes one chain of reads passes through. Only without a circle.
    uint32_t Deepest() const;
    // Marks every node whose value reads, at any depth, a node marked in
    // targets; the targets themselves stay marked.
    std::vector<bool> Reaching(std::vector<bool> targets) const;
    // The nodes marked in within that reading the roots' values reads, the
    // roots too, each once and after the nodes it reads. Only without a circle.
    // Costs the nodes it passes, plus a mark for each node of the document.
    std::vector<uint32_t> ReadOrder(const std::vector<uint32_t>& roots, const std::vector<bool>& within) const;

private:
    // Follows the reads from each root, nodes outside within left out, and
    // calls finished(node) once the nodes it reads are finished. False, with
    // the circle when asked for, when a chain of reads comes back to itself.
    template <class Finished>
    bool Walk(const std::vector<uint32_t>& roots, const std::vector<bool>* within, Finished finished,
              std::vector<ArvGcNode*>* circle) const;
    // The nodes node reads directly.
    const uint32_t* ReadsBegin(uint32_t node) const { return reads_.data() + first_[node]; }
    const uint32_t* ReadsEnd(uint32_t node) const { return reads_.data() + first_[node + 1]; }

    std::vector<ArvGcNode*> nodes_;
    std::unordered_map<ArvGcNode*, uint32_t> index_;
    // Compressed rows: the reads of node i are reads_[first_[i] .. first_[i + 1]).
    std::vector<uint32_t> first_;
    std::vector<uint32_t> reads_;
};

}  // namespace GenApi::engine
