/*
 * Builds one tree of heap-allocated nodes per port and owns it. The add methods go through create,
 * which allocates a node and records it in the port's flat list, and then link, which hangs it
 * under a category or on the port's top-level chain. Ownership follows the flat list and not the
 * tree, so clearing a port also frees nodes that were never linked. Categories come first, since a
 * parameter needs a parent; entries and texts are set on the returned node. The find functions
 * walk the finished tree depth first and skip categories as matches.
 */
#include "ParameterInfoTable.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace quon::templates::patterns {
namespace {

// Null stays null, while an empty string becomes an allocated empty string, so the two remain
// distinguishable. strdup allocates with malloc, which is why texts are released with free and not
// delete.
char* copyText(const char* text)
{
    if (!text)
        return nullptr;
    char* copy = ::strdup(text);
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

// Texts set after creation are kept only when they say something.
void replaceText(char*& slot, const char* text)
{
    std::free(slot);
    // Null and empty text both clear the slot, unlike copyText, which keeps an empty string.
    slot = text && *text ? copyText(text) : nullptr;
}

// For plain C types only: no constructor runs, and the result is released with free. The zero
// bytes serve as null pointers and zero counters, which the linking and freeing code relies on.
template <typename T>
T* zeroedArray(size_t count)
{
    // calloc may return null for a zero size, which the check below would mistake for running out
    // of memory. Callers therefore get null for an empty array.
    if (count == 0)
        return nullptr;
    auto* array = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (!array)
        throw std::bad_alloc();
    return array;
}


}  // namespace

// A negative count gives a table without ports, in which validPort rejects every index.
ParameterInfoTable::ParameterInfoTable(int32_t portCount) : ports_(portCount > 0 ? portCount : 0) {}

ParameterInfoTable::~ParameterInfoTable()
{
    // Port holds plain pointers, so destroying the vector alone would not free the nodes.
    for (int32_t p = 0; p < portCount(); ++p)
        clearPort(p);
}

ParameterInfoNode* ParameterInfoTable::getPortInfo(int32_t port) const
{
    return validPort(port) ? ports_[port].first : nullptr;
}

// Passing null starts the walk at the first top-level node: null gives A, A gives B, and B as the
// last gives null. Passing that last null back in starts over. Children of a category are not
// chained through next, so they are reached through the category's child array instead.
ParameterInfoNode* ParameterInfoTable::getNextNode(const ParameterInfoNode* node, int32_t port) const
{
    if (!validPort(port))
        return nullptr;
    return node ? node->next : ports_[port].first;
}

// The lock is checked in create, so it stops new nodes only; the setters still change existing
// ones. clearPort takes it off again.
void ParameterInfoTable::lockPort(int32_t port)
{
    if (validPort(port))
        ports_[port].locked = true;
}

// Every node pointer handed out for this port is dangling afterwards. The port itself is empty and
// unlocked, so it can be filled again.
void ParameterInfoTable::clearPort(int32_t port)
{
    if (!validPort(port))
        return;
    // Walks the flat list, so each node is freed once, whether or not link placed it in the tree.
    for (ParameterInfoNode* node : ports_[port].nodes)
        freeNode(node);
    ports_[port].nodes.clear();
    ports_[port].first = nullptr;
    ports_[port].locked = false;
}

void ParameterInfoTable::freeNode(ParameterInfoNode* node)
{
    std::free(node->displayName);
    std::free(node->parentName);
    std::free(node->name);
    std::free(node->unit);
    // Only the pointer array goes here. The children are entries of the port's own list, so
    // following them would free them twice. The kind decides which member of value may be read.
    if (node->kind == ParameterInfoKind_Category)
        std::free(node->value.category.children);
    if (node->kind == ParameterInfoKind_String)
        std::free(node->value.string.defaultValue);
    if (node->kind == ParameterInfoKind_Enumeration) {
        auto& e = node->value.enumeration;
        // The entry texts must go before the arrays that hold their pointers. Entries that were
        // never set are null, which free accepts.
        for (int32_t i = 0; i < e.entryCount; ++i) {
            std::free(e.entryDisplayNames[i]);
            std::free(e.entrySymbols[i]);
            std::free(node->entryDescriptions[i]);
            std::free(node->entryToolTips[i]);
            std::free(node->entryFeatureNames[i]);
        }
        std::free(e.entryDisplayNames);
        std::free(e.entryValues);
        std::free(e.entrySymbols);
        std::free(node->entryDescriptions);
        std::free(node->entryToolTips);
        std::free(node->entryFeatureNames);
    }
    std::free(node->description);
    std::free(node->shortDescription);
    std::free(node->featureName);
    for (uint32_t i = 0; i < node->extraStringCount; ++i)
        std::free(node->extraStrings[i]);
    std::free(node->extraStrings);
    std::free(node);
}

ParameterInfoNode* ParameterInfoTable::create(int32_t port, ParameterInfoNode* parent, bool parameter, uint32_t kind,
                                              const char* displayName, const char* name, uint32_t access,
                                              uint32_t attribute1, uint32_t attribute2, const char* unit, int32_t id)
{
    // A null parent is refused for parameters only; a category without one becomes a top-level
    // node.
    if (!validPort(port) || ports_[port].locked || (parameter && !parent))
        return nullptr;
    auto* node = zeroedArray<ParameterInfoNode>(1);
    // The port takes ownership before any text is copied. If a copy throws, the zeroed node is
    // already in the list and clearPort frees it with whatever it holds.
    ports_[port].nodes.push_back(node);
    node->recordSize = sizeof(ParameterInfoNode);
    node->layoutVersion = PARAMETER_INFO_LAYOUT_VERSION;
    node->kind = kind;
    // A null display name is stored as an empty string, whereas name and unit may stay null.
    node->displayName = copyText(displayName ? displayName : "");
    node->name = copyText(name);
    node->unit = copyText(unit);
    node->access = access;
    node->attribute1 = attribute1;
    node->attribute2 = attribute2;
    node->id = id;
    node->port = port;
    return node;
}

// Runs last in the add methods, once the value part is filled in. Top-level nodes keep the depth 0
// and position 0 they got from zeroed memory.
void ParameterInfoTable::link(int32_t port, ParameterInfoNode* parent, ParameterInfoNode* node)
{
    if (parent) {
        // The add method still returns such a node, so a non-null result does not prove that the
        // tree search can reach it.
        if (parent->kind != ParameterInfoKind_Category)
            return;  // stays an unlinked member of the port
        auto& c = parent->value.category;
        // Position is the index in the child array. Both counters start at zero, so with two
        // children present the new node gets position 2 and fills the last slot of an array of
        // three.
        node->position = c.nextChildPosition++;
        node->depth = parent->depth + 1;
        node->parentName = copyText(parent->displayName);
        auto** children = zeroedArray<ParameterInfoNode*>(c.childCount + 1);
        // The first child has no old array to copy, and memcpy must not be given a null source
        // even for zero bytes.
        if (c.childCount)
            std::memcpy(children, c.children, sizeof(ParameterInfoNode*) * c.childCount);
        children[node->position] = node;
        std::free(c.children);
        c.children = children;
        ++c.childCount;
        return;
    }
    Port& p = ports_[port];
    if (!p.first) {
        p.first = node;
        return;
    }
    ParameterInfoNode* last = p.first;
    // The chain has no tail pointer, so adding a top-level node walks all earlier ones. This keeps
    // them in the order they were added.
    while (last->next)
        last = last->next;
    last->next = node;
    node->previous = last;
}

// Access, attribute1 and id are fixed at 0 and the unit at null. The search by id does not return
// categories, so their shared 0 cannot hide a parameter with that id.
ParameterInfoNode* ParameterInfoTable::addCategory(int32_t port, ParameterInfoNode* parent, const char* displayName,
                                                   const char* name, uint32_t attribute2)
{
    ParameterInfoNode* node =
        create(port, parent, false, ParameterInfoKind_Category, displayName, name, 0, 0, attribute2, nullptr, 0);
    if (node)
        link(port, parent, node);
    return node;
}

// The kind code and the value member must belong together, because readers pick the member by the
// kind. The limits are written before link, so a node enters the tree complete.
#define QUON_ADD_SCALAR(method, kindCode, type, member)                                                           \
    ParameterInfoNode* ParameterInfoTable::method(ParameterInfoNode* parent, const char* displayName,             \
                                                  const char* name, type minimum, type maximum, type increment,   \
                                                  uint32_t access, uint32_t attribute1, uint32_t attribute2,      \
                                                  const char* unit, int32_t id, int32_t port)                     \
    {                                                                                                             \
        ParameterInfoNode* node =                                                                                 \
            create(port, parent, true, kindCode, displayName, name, access, attribute1, attribute2, unit, id);    \
        if (!node)                                                                                                \
            return nullptr;                                                                                       \
        node->value.member.minimum = minimum;                                                                     \
        node->value.member.maximum = maximum;                                                                     \
        node->value.member.increment = increment;                                                                 \
        link(port, parent, node);                                                                                 \
        return node;                                                                                              \
    }

QUON_ADD_SCALAR(addUInt32Parameter, ParameterInfoKind_UInt32, uint32_t, u32)
QUON_ADD_SCALAR(addInt32Parameter, ParameterInfoKind_Int32, int32_t, i32)
QUON_ADD_SCALAR(addUInt64Parameter, ParameterInfoKind_UInt64, uint64_t, u64)
QUON_ADD_SCALAR(addInt64Parameter, ParameterInfoKind_Int64, int64_t, i64)
QUON_ADD_SCALAR(addDoubleParameter, ParameterInfoKind_Double, double, dbl)
#undef QUON_ADD_SCALAR

ParameterInfoNode* ParameterInfoTable::addStringParameter(ParameterInfoNode* parent, const char* displayName,
                                                          const char* name, const char* defaultValue, uint32_t access,
                                                          uint32_t attribute1, uint32_t attribute2, const char* unit,
                                                          int32_t id, int32_t port)
{
    ParameterInfoNode* node = create(port, parent, true, ParameterInfoKind_String, displayName, name, access,
                                     attribute1, attribute2, unit, id);
    if (!node)
        return nullptr;
    // A null default stays null and an empty one is kept as an empty string.
    node->value.string.defaultValue = copyText(defaultValue);
    link(port, parent, node);
    return node;
}

ParameterInfoNode* ParameterInfoTable::addEnumParameter(ParameterInfoNode* parent, const char* displayName,
                                                        const char* name, int32_t entryCount, uint32_t access,
                                                        uint32_t attribute1, uint32_t attribute2, const char* unit,
                                                        int32_t id, int32_t port)
{
    ParameterInfoNode* node = create(port, parent, true, ParameterInfoKind_Enumeration, displayName, name, access,
                                     attribute1, attribute2, unit, id);
    if (!node)
        return nullptr;
    // A negative count is treated as 0: the arrays are then null and the entry setters reject
    // every index. With a count of 3, indexes 0 to 2 are accepted.
    const size_t count = entryCount > 0 ? static_cast<size_t>(entryCount) : 0;
    auto& e = node->value.enumeration;
    e.entryCount = static_cast<int32_t>(count);
    e.entryDisplayNames = zeroedArray<char*>(count);
    e.entryValues = zeroedArray<int32_t>(count);
    e.entrySymbols = zeroedArray<char*>(count);
    node->entryDescriptions = zeroedArray<char*>(count);
    node->entryToolTips = zeroedArray<char*>(count);
    node->entryFeatureNames = zeroedArray<char*>(count);
    link(port, parent, node);
    return node;
}

ParameterInfoNode* ParameterInfoTable::addUInt32FieldParameter(ParameterInfoNode* parent, const char* displayName,
                                                               const char* name, uint32_t elementCount,
                                                               uint32_t minimum, uint32_t maximum, uint32_t,
                                                               uint32_t access, uint32_t attribute1,
                                                               uint32_t attribute2, const char* unit, int32_t id,
                                                               int32_t port)
{
    ParameterInfoNode* node = create(port, parent, true, ParameterInfoKind_UInt32Field, displayName, name, access,
                                     attribute1, attribute2, unit, id);
    if (!node)
        return nullptr;
    // The minimum is written twice, first as the lower limit and again as the last value.
    node->value.u32Field = {minimum, maximum, elementCount, 0, minimum};
    link(port, parent, node);
    return node;
}

ParameterInfoNode* ParameterInfoTable::addInt32FieldParameter(ParameterInfoNode* parent, const char* displayName,
                                                              const char* name, uint32_t elementCount, int32_t minimum,
                                                              int32_t maximum, int32_t, uint32_t access,
                                                              uint32_t attribute1, uint32_t attribute2,
                                                              const char* unit, int32_t id, int32_t port)
{
    ParameterInfoNode* node = create(port, parent, true, ParameterInfoKind_Int32Field, displayName, name, access,
                                     attribute1, attribute2, unit, id);
    if (!node)
        return nullptr;
    // Signed limits share the unsigned layout, so their bits are kept modulo 2^32: a minimum of -5
    // is stored as 4294967291. A reader has to convert back to int32_t for this kind.
    node->value.u32Field = {static_cast<uint32_t>(minimum), static_cast<uint32_t>(maximum), elementCount, 0,
                            static_cast<uint32_t>(minimum)};
    link(port, parent, node);
    return node;
}

ParameterInfoNode* ParameterInfoTable::addDoubleFieldParameter(ParameterInfoNode* parent, const char* displayName,
                                                               const char* name, uint32_t elementCount, double minimum,
                                                               double maximum, double, uint32_t access,
                                                               uint32_t attribute1, uint32_t attribute2,
                                                               const char* unit, int32_t id, int32_t port)
{
    ParameterInfoNode* node = create(port, parent, true, ParameterInfoKind_DoubleField, displayName, name, access,
                                     attribute1, attribute2, unit, id);
    if (!node)
        return nullptr;
    node->value.dblField = {minimum, maximum, elementCount, 0, minimum};
    link(port, parent, node);
    return node;
}

namespace {
// Guards the entry setters against a null node, a node of another kind and an index out of range.
bool validEntry(const ParameterInfoNode* node, int32_t index)
{
    return node && node->kind == ParameterInfoKind_Enumeration && index >= 0 &&
           index < node->value.enumeration.entryCount;
}
}  // namespace

int32_t ParameterInfoTable::setEnumEntry(ParameterInfoNode* node, int32_t index, const char* displayName,
                                         int32_t value, const char* symbol)
{
    if (!validEntry(node, index))
        return -1;
    auto& e = node->value.enumeration;
    // An entry may be set more than once, so the old texts are released first. Pointers read from
    // it earlier are then dangling.
    std::free(e.entryDisplayNames[index]);
    std::free(e.entrySymbols[index]);
    // Uses strdup directly so that a failed copy of this text shows up in the return code and not
    // as an exception.
    e.entryDisplayNames[index] = displayName ? ::strdup(displayName) : nullptr;
    e.entrySymbols[index] = copyText(symbol);
    e.entryValues[index] = value;
    // Gives -500 for a null display name as well as for a failed copy. The symbol and value have
    // been stored by then.
    return e.entryDisplayNames[index] ? 0 : -500;
}

void ParameterInfoTable::setEnumEntryDescription(ParameterInfoNode* node, int32_t index, const char* text)
{
    if (validEntry(node, index))
        replaceText(node->entryDescriptions[index], text);
}

void ParameterInfoTable::setEnumEntryToolTip(ParameterInfoNode* node, int32_t index, const char* text)
{
    if (validEntry(node, index))
        replaceText(node->entryToolTips[index], text);
}

void ParameterInfoTable::setEnumEntryFeatureName(ParameterInfoNode* node, int32_t index, const char* text)
{
    if (validEntry(node, index))
        replaceText(node->entryFeatureNames[index], text);
}

// Unlike the entry setters, these need a non-null node. Null or empty text removes the earlier
// one.
void ParameterInfoTable::setDescription(ParameterInfoNode* node, const char* text) { replaceText(node->description, text); }
void ParameterInfoTable::setShortDescription(ParameterInfoNode* node, const char* text)
{
    replaceText(node->shortDescription, text);
}
void ParameterInfoTable::setFeatureName(ParameterInfoNode* node, const char* text) { replaceText(node->featureName, text); }

// Returns the same node so that calls can be nested, as in setTier(setCommandRole(node, 1), 2).
ParameterInfoNode* ParameterInfoTable::setStoredInConfig(ParameterInfoNode* node, bool flag)
{
    node->storedInConfig = flag ? 1 : 0;
    return node;
}

ParameterInfoNode* ParameterInfoTable::setCommandRole(ParameterInfoNode* node, uint32_t value)
{
    node->commandRole = value;
    return node;
}

ParameterInfoNode* ParameterInfoTable::setTier(ParameterInfoNode* node, uint32_t value)
{
    node->tier = value;
    return node;
}

void ParameterInfoTable::appendString(ParameterInfoNode* node, const char* text)
{
    if (!text || !*text)
        return;
    if (node->extraStringCount == node->extraStringCapacity) {
        // Capacity doubles from 1, so five strings cause growth to 1, 2, 4 and 8 slots.
        uint32_t capacity = node->extraStringCapacity ? node->extraStringCapacity * 2 : 1;
        // The result goes into a separate pointer because realloc leaves the old block valid on
        // failure; the node still owns it when the exception leaves.
        auto** grown = static_cast<char**>(std::realloc(node->extraStrings, sizeof(char*) * capacity));
        if (!grown)
            throw std::bad_alloc();
        node->extraStrings = grown;
        node->extraStringCapacity = capacity;
    }
    // The right side of an assignment is evaluated first since C++17, so a copy that throws leaves
    // the count unchanged.
    node->extraStrings[node->extraStringCount++] = copyText(text);
}

namespace {

// Only nodes that are not categories are offered to match.
template <typename Match>
const ParameterInfoNode* searchNode(const ParameterInfoNode* node, const Match& match, int depth)
{
    if (node->kind != ParameterInfoKind_Category)
        return match(node) ? node : nullptr;
    // Top-level nodes have depth 0, so a category at depth 64 is still searched and one at 65 is
    // not. The limit also ends the recursion if a category contains itself.
    if (depth > 64)
        return nullptr;  // a tree this deep is damaged, not described
    const auto& c = node->value.category;
    for (int32_t i = 0; i < c.childCount && c.children; ++i) {
        if (!c.children[i])
            continue;
        if (const ParameterInfoNode* found = searchNode(c.children[i], match, depth + 1))
            return found;
    }
    return nullptr;
}

// Starts at the node given, so siblings before it are not searched. With duplicates the first one
// in tree order wins.
template <typename Match>
const ParameterInfoNode* searchTree(const ParameterInfoNode* first, const Match& match)
{
    for (const ParameterInfoNode* node = first; node; node = node->next)
        if (const ParameterInfoNode* found = searchNode(node, match, 0))
            return found;
    return nullptr;
}

}  // namespace

const ParameterInfoNode* findParameterById(const ParameterInfoNode* first, int32_t id)
{
    return searchTree(first, [id](const ParameterInfoNode* n) { return n->id == id; });
}

const ParameterInfoNode* findParameterByName(const ParameterInfoNode* first, const char* name)
{
    // strcmp must not get null. For the same reason the match below skips nodes created without a
    // name.
    if (!name)
        return nullptr;
    return searchTree(first, [name](const ParameterInfoNode* n) { return n->name && std::strcmp(n->name, name) == 0; });
}

int32_t parameterValueTypeOfKind(uint32_t kind)
{
    switch (kind) {
    case ParameterInfoKind_UInt32: return 2;
    // Enumerations report the same type as Int32 because their entry values are stored as int32_t.
    case ParameterInfoKind_Enumeration:
    case ParameterInfoKind_Int32: return 1;
    case ParameterInfoKind_String: return 6;
    case ParameterInfoKind_Double: return 5;
    case ParameterInfoKind_UInt64: return 4;
    case ParameterInfoKind_Int64: return 3;
    case ParameterInfoKind_UInt32Field:
    case ParameterInfoKind_Int32Field: return 0x1002;
    case ParameterInfoKind_UInt64Field:
    case ParameterInfoKind_Int64Field: return 0x1003;
    case ParameterInfoKind_DoubleField: return 0x1005;
    default: return -1;
    }
}

}  // namespace quon::templates::patterns
