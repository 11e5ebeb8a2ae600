/*
 * Walks a parameter-information tree with a caller-supplied test and translates node kinds to API
 * value types. Both searches hand a lambda to findInTree, which alone knows the tree's shape; the
 * id and name rules live in the lambdas.
 */
#include "params/ParameterInfoSearch.h"

#include <tavrik5_params.h>

#include <cstring>

namespace quon::runtime {
namespace {

template <typename Match>
const ParameterInfoNode* findInTree(const ParameterInfoNode* node, const Match& match)
{
    // The chain is followed in a loop, so that a long top-level chain costs
    // no stack; only the nesting of categories recurses.
    for (; node; node = node->next) {
        if (node->kind != ParameterInfoKind_Category) {
            if (match(*node))
                return node;
            continue;
        }
        const int32_t count = node->value.category.childCount;
        ParameterInfoNode* const* children = node->value.category.children;
        // A null children array is skipped whatever childCount says, and a count of 0 or less runs
        // no round.
        for (int32_t i = 0; children && i < count; ++i) {
            const ParameterInfoNode* child = children[i];
            if (!child)
                continue;
            if (child->kind != ParameterInfoKind_Category && match(*child))
                return child;
            // Called for plain parameters too, because the recursion also follows child->next:
            // with child A chained to B, B is found here before children[i + 1] is looked at.
            if (const ParameterInfoNode* found = findInTree(child, match))
                return found;
        }
    }
    return nullptr;
}

}  // namespace

const ParameterInfoNode* findParameterInfoById(const ParameterInfoNode* node, int32_t id)
{
    return findInTree(node, [id](const ParameterInfoNode& n) { return n.id == id; });
}

const ParameterInfoNode* findParameterInfoByName(const ParameterInfoNode* node, const char* name)
{
    // Guards the strcmp in the lambda, which must not get a null pointer.
    if (!name)
        return nullptr;
    return findInTree(node, [name](const ParameterInfoNode& n) { return n.name && std::strcmp(n.name, name) == 0; });
}

// Signed and unsigned integer fields share the unsigned field code, so the result does not tell
// the sign. On success *message keeps its old text.
int32_t mapInfoTypeToParamType(uint32_t kind, std::string* message)
{
    switch (kind) {
    case ParameterInfoKind_UInt32:
        return ZU_PARAM_TYPE_UINT32_T;
    case ParameterInfoKind_Enumeration:
    case ParameterInfoKind_Int32:
        return ZU_PARAM_TYPE_INT32_T;
    case ParameterInfoKind_String:
        return ZU_PARAM_TYPE_CHAR_PTR;
    case ParameterInfoKind_Double:
        return ZU_PARAM_TYPE_DOUBLE;
    case ParameterInfoKind_UInt32Field:
    case ParameterInfoKind_Int32Field:
        return ZU_PARAM_TYPE_FIELD_UINT32;
    case ParameterInfoKind_DoubleField:
        return ZU_PARAM_TYPE_FIELD_DOUBLE;
    case ParameterInfoKind_UInt64:
        return ZU_PARAM_TYPE_UINT64_T;
    case ParameterInfoKind_UInt64Field:
    case ParameterInfoKind_Int64Field:
        return ZU_PARAM_TYPE_FIELD_UINT64;
    case ParameterInfoKind_Int64:
        return ZU_PARAM_TYPE_INT64_T;
    default:
        if (message)
            *message = "Parameter type is invalid";
        return 0;
    }
}

}  // namespace quon::runtime
