#pragma once
// Walks over the engine's document of one camera description.
#include <vector>

typedef struct _ArvDomNode ArvDomNode;
typedef struct _ArvGcNode ArvGcNode;

namespace GenApi::engine {

// Every node below parent other than properties, at any depth, in document order.
void CollectNodes(ArvDomNode* parent, std::vector<ArvGcNode*>& nodes);

}  // namespace GenApi::engine
