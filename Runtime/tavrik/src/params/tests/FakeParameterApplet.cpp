/*
 * Acts as an applet behind the runtime's entry table and serves a small set of parameters from
 * memory. bind fills a handle's slots group by group, and the runtime then calls the functions
 * here through them. Values, counters and the last error share one currentState, which reset
 * replaces; the parameter tree is built once and is not affected by that. The functions make no
 * use of the handle, so every bound handle sees the same state, and no lock guards it.
 */
#include "FakeParameterApplet.h"

#include "core/EntryTable.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>

using quon::runtime::EntrySlot;
using quon::runtime::setEntry;

namespace fakeapplet {
namespace {

State currentState;

// Owns the nodes and the child arrays. Both are deques because emplace_back leaves references to
// existing elements valid, so nodes can point at each other while the tree still grows; a vector
// could move them.
struct TreeStore {
    std::deque<ParameterInfoNode> nodes;
    std::deque<std::vector<ParameterInfoNode*>> childLists;
    // These three arrays run in parallel, one index per enumeration entry. The Mode node points
    // into them, so the store must stay at its address.
    const char* symbols[2] = {"A", "BC"};
    const char* names[2] = {"Entry A", "Entry BC"};
    int32_t values[2] = {1, 2};

    ParameterInfoNode& add(uint32_t kind, int32_t id, const char* name, const char* display)
    {
        ParameterInfoNode& n = nodes.emplace_back();
        n.kind = kind;
        n.id = id;
        // The node's fields are plain char pointers, but they point at string literals here, so
        // nothing may write through them.
        n.name = const_cast<char*>(name);
        n.displayName = const_cast<char*>(display);
        n.access = PARAMETER_INFO_READ | PARAMETER_INFO_WRITE;
        n.recordSize = sizeof(ParameterInfoNode);
        n.layoutVersion = PARAMETER_INFO_LAYOUT_VERSION;
        return n;
    }
    void setChildren(ParameterInfoNode& category, std::vector<ParameterInfoNode*> children)
    {
        // The list moves into the deque first, because the category keeps a pointer to its data
        // and the parameter ends with the call.
        auto& list = childLists.emplace_back(std::move(children));
        category.value.category.childCount = static_cast<int32_t>(list.size());
        category.value.category.nextChildPosition = category.value.category.childCount;
        category.value.category.children = list.data();
    }
};

// Builds three root nodes linked by next: Image with nine parameters, the nameless Nested with
// Inner inside it, and the single FAKE_SECOND. Duplicate occurs twice with different names and
// kinds, which makes the search order visible.
TreeStore* buildTree()
{
    auto* t = new TreeStore;
    ParameterInfoNode& image = t->add(ParameterInfoKind_Category, 0, "Image", "Image");
    ParameterInfoNode& width = t->add(ParameterInfoKind_UInt32, Width, "FAKE_WIDTH", "Width");
    // The order is minimum, maximum, step. setTyped checks the limits 16 and 4096 with its own
    // constants, so both places must change together.
    width.value.u32 = {16, 4096, 16};
    ParameterInfoNode& offset = t->add(ParameterInfoKind_Int64, Offset, "FAKE_OFFSET", "Offset");
    offset.value.i64 = {-1000, 1000, 2};
    ParameterInfoNode& gain = t->add(ParameterInfoKind_Double, Gain, "FAKE_GAIN", "Gain");
    gain.value.dbl = {0.5, 8.0, 0.25};
    ParameterInfoNode& label = t->add(ParameterInfoKind_String, Label, "FAKE_LABEL", "Label");
    ParameterInfoNode& mode = t->add(ParameterInfoKind_Enumeration, Mode, "FAKE_MODE", "Mode");
    mode.value.enumeration = {2, const_cast<char**>(t->names), t->values, const_cast<char**>(t->symbols)};
    ParameterInfoNode& counter = t->add(ParameterInfoKind_UInt64, Counter, "FAKE_COUNTER", "Counter");
    counter.value.u64 = {0, UINT64_MAX, 1};
    // Read-only, in line with setTyped, which has no case for Counter.
    counter.access = PARAMETER_INFO_READ;
    ParameterInfoNode& shift = t->add(ParameterInfoKind_Int32, Shift, "FAKE_SHIFT", "Shift");
    shift.value.i32 = {-8, 8, 1};
    ParameterInfoNode& lut = t->add(ParameterInfoKind_UInt32Field, Lut, "FAKE_LUT", "Lut");
    // The 16 is what property 15 reports as the field's size.
    lut.value.u32Field = {0, 255, 16, 0, 0};
    ParameterInfoNode& longText = t->add(ParameterInfoKind_String, LongText, "FAKE_LONG_TEXT", "Long text");
    t->setChildren(image, {&width, &offset, &gain, &label, &mode, &counter, &shift, &lut, &longText});

    ParameterInfoNode& nested = t->add(ParameterInfoKind_Category, 0, nullptr, "Nested");
    ParameterInfoNode& inner = t->add(ParameterInfoKind_Category, 0, "Inner", "Inner");
    ParameterInfoNode& treeOnly = t->add(ParameterInfoKind_UInt32, TreeOnly, "FAKE_TREE_ONLY", "Tree only");
    treeOnly.value.u32 = {0, 10, 1};
    ParameterInfoNode& first = t->add(ParameterInfoKind_UInt32, Duplicate, "FAKE_FIRST", "First place");
    t->setChildren(inner, {&treeOnly, &first});
    t->setChildren(nested, {&inner});
    ParameterInfoNode& second = t->add(ParameterInfoKind_Int32, Duplicate, "FAKE_SECOND", "Second place");

    image.next = &nested;
    nested.next = &second;
    return t;
}

// Built on first use and never deleted, so node pointers held by the runtime or a test stay valid
// until the process ends.
TreeStore& store()
{
    static TreeStore* t = buildTree();
    return *t;
}

struct Known {
    int32_t id;
    const char* name;
};
// The index is the parameter's position and the array's length is the reported count. TreeOnly and
// Duplicate are absent, so only the tree can resolve them.
constexpr Known known[] = {{Width, "FAKE_WIDTH"},   {Offset, "FAKE_OFFSET"},   {Gain, "FAKE_GAIN"},
                           {Label, "FAKE_LABEL"},   {Mode, "FAKE_MODE"},       {Counter, "FAKE_COUNTER"},
                           {Shift, "FAKE_SHIFT"},   {Lut, "FAKE_LUT"},         {LongText, "FAKE_LONG_TEXT"}};

// Success does not clear the stored code; it stays until another failure or a reset replaces it.
int32_t fail(int32_t code)
{
    currentState.lastError = code;
    return code;
}

// Points into the live state; null tells getTyped to go on with the numeric parameters.
const std::string* textOf(int32_t id)
{
    if (id == Label)
        return &currentState.label;
    if (id == LongText)
        return &currentState.longText;
    return nullptr;
}

// Returns 0 for unknown ids and also for Lut, whose values this applet does not serve. getTyped
// turns that 0 into ZU_ERR_INVALID_PARAMETER.
int32_t nativeType(int32_t id)
{
    switch (id) {
    case Width:
        return ZU_PARAM_TYPE_UINT32_T;
    case Offset:
        return ZU_PARAM_TYPE_INT64_T;
    case Gain:
        return ZU_PARAM_TYPE_DOUBLE;
    case Label:
    case LongText:
        return ZU_PARAM_TYPE_CHAR_PTR;
    case Mode:
    case Shift:
        return ZU_PARAM_TYPE_INT32_T;
    case Counter:
        return ZU_PARAM_TYPE_UINT64_T;
    default:
        return 0;
    }
}

template <typename T>
void put(void* value, T v)
{
    // Writes exactly sizeof(T) bytes and needs no alignment, so the type of v decides how much of
    // the caller's memory changes.
    std::memcpy(value, &v, sizeof v);
}

// Reads in the caller's type, as an applet does: numbers converted, texts
// copied into the caller's buffer (whose size it is not told).
int32_t getTyped(Zu_Struct_s*, int32_t id, void* value, uint32_t, int32_t type)
{
    if (type == ZU_PARAM_TYPE_NATIVE)
        type = nativeType(id);
    if (type == 0)
        return fail(ZU_ERR_INVALID_PARAMETER);
    if (const std::string* text = textOf(id)) {
        if (type == ZU_PARAM_TYPE_CHAR_PTR) {
            // The caller must have room for the text and its terminator; nothing here can check
            // that.
            std::memcpy(value, text->c_str(), text->size() + 1);
            return 0;
        }
        if (type == ZU_PARAM_TYPE_CHAR_PTR_PTR) {
            // The copy passes to the caller and comes back through freeString, which is why it is
            // allocated with malloc.
            char* copy = static_cast<char*>(std::malloc(text->size() + 1));
            std::memcpy(copy, text->c_str(), text->size() + 1);
            put(value, copy);
            return 0;
        }
        return fail(ZU_ERR_INVALID_TYPE);
    }
    int64_t n = 0;
    double d = 0;
    switch (id) {
    case Width:
        n = currentState.width;
        break;
    case Offset:
        n = currentState.offset;
        break;
    case Gain:
        d = currentState.gain;
        break;
    case Mode:
        n = currentState.mode;
        break;
    case Counter:
        // The cast keeps the bit pattern, so a counter above INT64_MAX still reaches a 64-bit
        // unsigned reader unchanged.
        n = static_cast<int64_t>(currentState.counter);
        break;
    case Shift:
        n = currentState.shift;
        break;
    default:
        return fail(ZU_ERR_INVALID_PARAMETER);
    }
    if (id == Gain) {
        if (type != ZU_PARAM_TYPE_DOUBLE)
            return fail(ZU_ERR_INVALID_TYPE);
        put(value, d);
        return 0;
    }
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
    case ZU_PARAM_TYPE_UINT32_T:
        // Both 32-bit types receive the low 32 bits: -5 is stored as 0xFFFFFFFB, which reads back
        // as -5 through an int32_t.
        put(value, static_cast<uint32_t>(n));
        return 0;
    case ZU_PARAM_TYPE_INT64_T:
    case ZU_PARAM_TYPE_UINT64_T:
        put(value, n);
        return 0;
    default:
        return fail(ZU_ERR_INVALID_TYPE);
    }
}

int32_t setTyped(Zu_Struct_s*, int32_t id, const void* value, uint32_t, int32_t type)
{
    if (type == ZU_PARAM_TYPE_NATIVE)
        type = nativeType(id);
    // LongText has no branch of its own in this function; tests change it through state().
    if (id == Label) {
        if (type != ZU_PARAM_TYPE_CHAR_PTR)
            return fail(ZU_ERR_INVALID_TYPE);
        // Copies up to the terminator, so the caller's text may go away after the call.
        currentState.label = static_cast<const char*>(value);
        return 0;
    }
    if (id == Gain) {
        if (type != ZU_PARAM_TYPE_DOUBLE)
            return fail(ZU_ERR_INVALID_TYPE);
        std::memcpy(&currentState.gain, value, sizeof(double));
        return 0;
    }
    int64_t n = 0;
    // Each type is widened by its own rule: an int32_t of -1 stays -1, while a uint32_t of
    // 4294967295 stays positive.
    if (type == ZU_PARAM_TYPE_INT32_T)
        n = *static_cast<const int32_t*>(value);
    else if (type == ZU_PARAM_TYPE_UINT32_T)
        n = *static_cast<const uint32_t*>(value);
    else if (type == ZU_PARAM_TYPE_INT64_T || type == ZU_PARAM_TYPE_UINT64_T)
        std::memcpy(&n, value, sizeof n);
    else
        return fail(ZU_ERR_INVALID_TYPE);
    switch (id) {
    case Width:
        // The test runs on the 64-bit value before the cast, so 4294967312 is refused rather than
        // cut to 16, and a refused write keeps the old width.
        if (n < 16 || n > 4096)
            return fail(-6000);
        currentState.width = static_cast<uint32_t>(n);
        return 0;
    case Offset:
        currentState.offset = n;
        return 0;
    case Shift:
        currentState.shift = static_cast<int32_t>(n);
        return 0;
    default:
        return fail(ZU_ERR_INVALID_PARAMETER);
    }
}

int32_t getUntyped(Zu_Struct_s* h, int32_t id, void* value, uint32_t dma)
{
    return getTyped(h, id, value, dma, nativeType(id));
}

int32_t setUntyped(Zu_Struct_s* h, int32_t id, const void* value, uint32_t dma)
{
    return setTyped(h, id, value, dma, nativeType(id));
}

int32_t freeString(Zu_Struct_s*, int32_t, char* text, uint32_t, int32_t type)
{
    if (type != ZU_PARAM_TYPE_CHAR_PTR_PTR)
        return fail(ZU_ERR_INVALID_TYPE);
    // Counts accepted calls only, which lets a test see whether a text was returned to the applet.
    ++currentState.freeCalls;
    std::free(text);
    return 0;
}

int32_t count(Zu_Struct_s*) { return static_cast<int32_t>(std::size(known)); }

int32_t idAt(Zu_Struct_s*, int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(std::size(known)))
        return fail(ZU_ERR_INVALID_PARAMETER);
    return known[index].id;
}

const char* nameAt(Zu_Struct_s*, int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(std::size(known))) {
        fail(ZU_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    return known[index].name;
}

int32_t idByName(Zu_Struct_s*, const char* name)
{
    // The comparison is exact, including case, and needs a non-null name.
    for (const Known& k : known)
        if (std::strcmp(k.name, name) == 0)
            return k.id;
    return fail(ZU_ERR_INVALID_PARAMETER);
}

const ParameterInfoNode* info(Zu_Struct_s*, uint32_t dma)
{
    // Refused channels are counted too, so the number shows every request for the tree.
    ++currentState.infoCalls;
    if (dma > 1) {
        fail(ZU_ERR_INVALID_VALUE);
        return nullptr;
    }
    // The front node is Image because buildTree adds it first; the other root nodes are reached
    // through next.
    return &store().nodes.front();
}

int32_t xml(Zu_Struct_s*, int32_t dma, char* buffer, uint32_t* length)
{
    if (dma > 0)
        return fail(ZU_ERR_INVALID_VALUE);
    const uint32_t needed = static_cast<uint32_t>(currentState.xml.size() + 1);
    // A null buffer asks for the size only. With a buffer, length must hold its capacity; if that
    // is too small, length stays unchanged and the call fails.
    if (!buffer) {
        *length = needed;
        return 0;
    }
    if (*length < needed)
        return fail(ZU_ERR_OUT_OF_MEMORY);
    std::memcpy(buffer, currentState.xml.c_str(), needed);
    *length = needed;
    return 0;
}

int32_t lastError(Zu_Struct_s*) { return currentState.lastError; }

}  // namespace

State& state() { return currentState; }

// Assigns in place, so references obtained from state() remain usable.
void reset() { currentState = State{}; }

const ParameterInfoNode* tree() { return &store().nodes.front(); }

// Every slot is written on each call, with null for groups outside the mask. Binding again can
// thus withdraw entries as well as restore them.
void bind(Zu_Struct_s& h, uint32_t entries)
{
    // The cast drops the function's signature, so the compiler cannot check it against the slot;
    // each pair below has to match by hand.
    auto slot = [&h, entries](uint32_t group, EntrySlot s, auto fn) {
        setEntry(&h, s, (entries & group) ? reinterpret_cast<void*>(fn) : nullptr);
    };
    slot(Typed, EntrySlot::Zu_getParameterWithType, &getTyped);
    slot(Typed, EntrySlot::Zu_setParameterWithType, &setTyped);
    slot(Untyped, EntrySlot::Zu_getParameter, &getUntyped);
    slot(Untyped, EntrySlot::Zu_setParameter, &setUntyped);
    slot(FreeString, EntrySlot::Zu_freeParameterStringWithType, &freeString);
    slot(Directory, EntrySlot::Zu_getNrOfParameter, &count);
    slot(Directory, EntrySlot::Zu_getParameterId, &idAt);
    slot(Directory, EntrySlot::Zu_getParameterName, &nameAt);
    slot(Directory, EntrySlot::Zu_getParameterIdByName, &idByName);
    slot(Info, EntrySlot::Zu_getParameterInfo, &info);
    slot(Xml, EntrySlot::Zu_getParameterInfoXML, &xml);
    slot(ErrorNumber, EntrySlot::Zu_getLastErrorNumber, &lastError);
}

}  // namespace fakeapplet
