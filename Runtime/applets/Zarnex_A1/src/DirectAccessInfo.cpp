// Descriptions of the direct-access parameters: the categories "Direct
// Register Access" (the design's registers) and "Direct OM Access" (the
// design parameters chosen for direct access, under mirrors of their
// categories in the lower handle's tree). Added at the end of the
// parameter-information tree.
#include "ZuOmWrapperImpl.h"

#include <outside/modrun.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zarnex {
namespace {

using quon::templates::patterns::ParameterInfoTable;

constexpr int32_t port = 0;

// Searches the design's register list by address and tests the direction's bit of value 2. An
// address not in the list counts as not writable, which gives its node access 1 instead of 7.
bool registerWritable(HapDesign* design, int address)
{
    const int count = HapGetNrOfRegister(design);
    for (int i = 0; i < count; ++i)
        if (HapGetRegisterAddress(design, i) == address)
            return (HapGetRegisterDirection(design, i) & 2) != 0;
    return false;
}

bool isCopiedKind(uint32_t kind)
{
    return kind == 1 || kind == 3 || kind == 5 || kind == 6 || kind == 9 || kind == 11 || kind == 12;
}

// The parameter of the lower tree whose id plus 2000000 is id, with the
// categories above it (outermost first); parameters at the top level are not
// searched.
bool findSource(const ParameterInfoNode* first, int32_t id, const ParameterInfoNode*& source,
                std::vector<const ParameterInfoNode*>& path)
{
    struct Item {
        const ParameterInfoNode* node;
        std::vector<const ParameterInfoNode*> parents;
    };
    // An explicit stack replaces recursion, and each item carries its own list of parent
    // categories. The last item pushed is taken first, so a category's next sibling is searched
    // before its subcategories; if ids repeat, the first match in that order wins.
    std::vector<Item> stack{{first, {}}};
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        const ParameterInfoNode* node = item.node;
        if (!node)
            continue;
        if (node->kind == ParameterInfoKind_Category) {
            auto inside = item.parents;
            inside.push_back(node);
            const auto& category = node->value.category;
            for (int32_t i = 0; i < category.childCount && category.children; ++i) {
                const ParameterInfoNode* child = category.children[i];
                if (!child)
                    continue;
                if (child->kind == ParameterInfoKind_Category) {
                    stack.push_back({child, inside});
                } else if (static_cast<int64_t>(child->id) + 2000000 == id) {
                    // The sum is made in 64 bits so that a large child id cannot overflow. A lower
                    // id of 123 matches the wanted id 2000123. The outputs are written only on a
                    // match.
                    source = child;
                    path = inside;
                    return true;
                }
            }
        }
        // The sibling gets item.parents, not inside, because it lies beside this category and not
        // below it.
        if (node->next && node->next->kind == ParameterInfoKind_Category)
            stack.push_back({node->next, item.parents});
    }
    return false;
}

// The copy keeps the source's display name, limits, access, attributes and unit, but takes the
// given name and id and the port of this applet's tree. Kinds without a case give a null pointer.
ParameterInfoNode* copyParameter(ParameterInfoTable& table, ParameterInfoNode* parent, const ParameterInfoNode& s,
                                 const std::string& name, int32_t id)
{
    const auto& v = s.value;
    switch (s.kind) {
    case ParameterInfoKind_UInt32:
        return table.addUInt32Parameter(parent, s.displayName, name.c_str(), v.u32.minimum, v.u32.maximum,
                                        v.u32.increment, s.access, s.attribute1, s.attribute2, s.unit, id, port);
    case ParameterInfoKind_Int32:
        return table.addInt32Parameter(parent, s.displayName, name.c_str(), v.i32.minimum, v.i32.maximum,
                                       v.i32.increment, s.access, s.attribute1, s.attribute2, s.unit, id, port);
    case ParameterInfoKind_UInt64:
        return table.addUInt64Parameter(parent, s.displayName, name.c_str(), v.u64.minimum, v.u64.maximum,
                                        v.u64.increment, s.access, s.attribute1, s.attribute2, s.unit, id, port);
    case ParameterInfoKind_Int64:
        return table.addInt64Parameter(parent, s.displayName, name.c_str(), v.i64.minimum, v.i64.maximum,
                                       v.i64.increment, s.access, s.attribute1, s.attribute2, s.unit, id, port);
    case ParameterInfoKind_Double:
        return table.addDoubleParameter(parent, s.displayName, name.c_str(), v.dbl.minimum, v.dbl.maximum,
                                        v.dbl.increment, s.access, s.attribute1, s.attribute2, s.unit, id, port);
    case ParameterInfoKind_String:
        return table.addStringParameter(parent, s.displayName, name.c_str(), v.string.defaultValue, s.access,
                                        s.attribute1, s.attribute2, s.unit, id, port);
    case ParameterInfoKind_Enumeration: {
        const auto& e = v.enumeration;
        ParameterInfoNode* node = table.addEnumParameter(parent, s.displayName, name.c_str(), e.entryCount, s.access,
                                                         s.attribute1, s.attribute2, s.unit, id, port);
        // The node was created for entryCount entries, which are filled one by one here. An absent
        // source array gives null names or a value of 0.
        for (int32_t i = 0; node && i < e.entryCount; ++i)
            table.setEnumEntry(node, i, e.entryDisplayNames ? e.entryDisplayNames[i] : nullptr,
                               e.entryValues ? e.entryValues[i] : 0, e.entrySymbols ? e.entrySymbols[i] : nullptr);
        return node;
    }
    default: return nullptr;
    }
}

}  // namespace

void ZuOmWrapperImpl::addDirectAccessInfo()
{
    ParameterInfoTable& table = getParameterInfoTable();
    // operator[] creates the map for the port if needed. Nodes entered here are the ones later
    // lookups by id find, so each id must match the one given to the table.
    auto& nodes = parameterNodes()[port];
    HapDesign* design = getDesignHandle();

    if (registerAccessEnabled()) {
        ParameterInfoNode* category = table.addCategory(port, nullptr, "Direct Register Access");
        const int count = modrunRegisterCount(design);
        // Register names are numbered from 1 to count, whereas registerWritable walks its list
        // from 0.
        for (int n = 1; category && n <= count; ++n) {
            const char* name = modrunRegisterName(design, n);
            if (!name)
                continue;
            // Width, direction and id all depend on the address, not on n, so the name is resolved
            // to its address first.
            const int address = modrunRegisterIndexByName(design, name);
            const int width = modrunRegisterWidth(design, address);
            const std::string display = std::string(name) + " (" + std::to_string(width) + ")";
            const std::string parameter = std::string("DRA_") + name;
            const uint32_t access = registerWritable(design, address) ? 7 : 1;
            // Register ids are the address plus 1000000, so address 16 becomes 1000016.
            const int32_t id = 1000000 + address;
            ParameterInfoNode* node = nullptr;
            if (width > 32) {
                // Shifting a 64-bit value by 64 is undefined in C++, so full width is handled
                // apart. A width of 40 gives 1099511627775.
                const uint64_t maximum = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
                node = table.addUInt64Parameter(category, display.c_str(), parameter.c_str(), 0, maximum, 1, access,
                                                1, 1, nullptr, id, port);
            } else {
                // The same care for 32 bits: a width of 8 gives 255, 32 gives 4294967295, and 0 or
                // less gives 0 instead of a negative shift.
                const uint32_t maximum = width >= 32 ? ~uint32_t{0} : width <= 0 ? 0 : (uint32_t{1} << width) - 1;
                node = table.addUInt32Parameter(category, display.c_str(), parameter.c_str(), 0, maximum, 1, access,
                                                1, 1, nullptr, id, port);
            }
            if (node)
                nodes[id] = node;
        }
    }

    // With no design parameters chosen, return before the category is created, so the tree gets no
    // empty "Direct OM Access" branch.
    if (domaIdsByName_.empty())
        return;
    ParameterInfoNode* category = table.addCategory(port, nullptr, "Direct OM Access");
    const ParameterInfoNode* lower = queryRuntimeParameterInfo();
    if (!category || !lower)
        return;
    // Maps each category of the lower tree to its one mirror, so parameters that share a category
    // end up in the same branch instead of repeating it.
    std::map<const ParameterInfoNode*, ParameterInfoNode*> mirrors;
    for (const auto& [name, id] : domaIdsByName_) {
        const ParameterInfoNode* source = nullptr;
        std::vector<const ParameterInfoNode*> path;
        // Both checks come before any mirror is made, so a parameter that is not found or not of a
        // copied kind adds no empty categories.
        if (!findSource(lower, id, source, path) || !isCopiedKind(source->kind))
            continue;
        ParameterInfoNode* current = category;
        for (const ParameterInfoNode* sourceCategory : path) {
            // A reference into the map: a category seen for the first time starts as null, and the
            // assignment below stores its mirror for later parameters. The path runs outermost
            // first, since each mirror is the parent of the next.
            ParameterInfoNode*& mirror = mirrors[sourceCategory];
            if (!mirror)
                mirror = table.addCategory(port, current, sourceCategory->displayName, sourceCategory->name);
            current = mirror;
        }
        // Entered under the direct-access id, which is 2000000 above the lower parameter's own id.
        if (ParameterInfoNode* copy = copyParameter(table, current, *source, name, id))
            nodes[id] = copy;
    }
}

}  // namespace zarnex
