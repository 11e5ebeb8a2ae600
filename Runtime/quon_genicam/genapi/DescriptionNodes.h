#pragma once
// Walks over the engine's document of one camera description.
#include <string>
#include <vector>

typedef struct _ArvDomNode ArvDomNode;
typedef struct _ArvGcNode ArvGcNode;
typedef struct _ArvGcPropertyNode ArvGcPropertyNode;

namespace GenApi::engine {

// Every node below parent other than properties, at any depth, in document order.
void CollectNodes(ArvDomNode* parent, std::vector<ArvGcNode*>& nodes);

// A node as the user finds it in the file: its name; for a nameless one (a
// structure's register) its element and the names of the first nodes it
// holds, or else the node it stands in. A few words, however long the names.
std::string NodeName(ArvGcNode* node);

// A name as a message shows it: a long one cut short.
std::string ShownName(const std::string& name);

// The name a link's text gives, as written: the engine looks it up so, blanks too.
std::string LinkedName(ArvGcPropertyNode* link);

// The names a category lists (its pFeature links), in document order: one
// pass over its links. The engine's own listing takes time in the square of
// their number, and a description may list thousands.
std::vector<std::string> ListedFeatures(ArvGcNode* category);

// Whether the engine builds an element of this name: it leaves one of a
// name it does not know out of its document, with everything inside it.
// The engine's own answer, asked of a document of its own.
bool EngineBuildsElement(const std::string& tag);

}  // namespace GenApi::engine
