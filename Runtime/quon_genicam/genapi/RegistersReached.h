#pragma once
// The registers a node's value is read from: the node itself when it is a
// register, else the registers its pValue, pValueIndexed, pValueDefault and
// formula variables lead to, at any depth. The register cache asks this of
// every polled feature and every command, and many of them lead to the same
// nodes (thousands of polled features on one formula), so each node's
// registers are worked out once for all the nodes that reach it. The walks
// keep their own stacks and end on circles.
#include <memory>
#include <unordered_map>
#include <vector>

typedef struct _ArvGcNode ArvGcNode;

namespace GenApi::engine {

// The nodes one step further: those node's value links name (none for a
// register), in document order, a node named twice listed twice.
std::vector<ArvGcNode*> ValueLinkedNodes(ArvGcNode* node);

// The registers any of nodes reaches, each once, in no particular order:
// one walk, every node passed once.
std::vector<ArvGcNode*> RegistersReachedByAny(const std::vector<ArvGcNode*>& nodes);

class RegistersReached {
public:
    using Registers = std::shared_ptr<const std::vector<ArvGcNode*>>;

    // The registers node reaches, each once, ordered by pointer; nodes that
    // reach the same through one link share the answer. Costs the nodes not
    // asked about before.
    const Registers& Of(ArvGcNode* node);

private:
    std::unordered_map<ArvGcNode*, Registers> reached_;
};

}  // namespace GenApi::engine
