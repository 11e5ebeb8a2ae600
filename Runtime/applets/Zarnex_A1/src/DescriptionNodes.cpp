/*
 * Changes limits and access modes in parameter description nodes that already exist. The functions
 * reach their node by id through one lookup limited to port 0, and a missing node makes a change
 * do nothing. Limits and access words are read and written through loadNodeWord and storeNodeWord,
 * not by plain assignment.
 */
#include "DescriptionNodes.h"

#include "ParameterInfoWords.h"
#include "ZuOmWrapperImpl.h"

#include <quon_parameter_info.h>

namespace zarnex {
namespace {

using quon::templates::patterns::loadNodeWord;
using quon::templates::patterns::storeNodeWord;

ParameterInfoNode* portNode(ZuOmWrapperImpl& applet, int32_t id)
{
    // Looked up with find, since operator[] would insert an empty map for a port that has none.
    const auto port = applet.parameterNodes().find(0);
    if (port == applet.parameterNodes().end())
        return nullptr;
    const auto node = port->second.find(id);
    return node == port->second.end() ? nullptr : node->second;
}

void setIntegerLimit(ZuOmWrapperImpl& applet, int32_t id, int64_t value, bool maximum)
{
    ParameterInfoNode* n = portNode(applet, id);
    if (!n)
        return;
    // The value must fit the node's 32 bits, because the casts narrow it: 4294967296 would be
    // stored as 0. Int64 and UInt64 nodes are left unchanged here too.
    if (n->kind == ParameterInfoKind_Int32)
        storeNodeWord(maximum ? n->value.i32.maximum : n->value.i32.minimum, static_cast<int32_t>(value));
    else if (n->kind == ParameterInfoKind_UInt32)
        storeNodeWord(maximum ? n->value.u32.maximum : n->value.u32.minimum, static_cast<uint32_t>(value));
}

}  // namespace

void setNodeMaximum(ZuOmWrapperImpl& applet, int32_t id, int64_t maximum) { setIntegerLimit(applet, id, maximum, true); }
void setNodeMinimum(ZuOmWrapperImpl& applet, int32_t id, int64_t minimum) { setIntegerLimit(applet, id, minimum, false); }

void setNodeDoubleMaximum(ZuOmWrapperImpl& applet, int32_t id, double maximum)
{
    if (ParameterInfoNode* n = portNode(applet, id); n && n->kind == ParameterInfoKind_Double)
        storeNodeWord(n->value.dbl.maximum, maximum);
}

bool nodeAllowsWrite(ZuOmWrapperImpl& applet, int32_t id)
{
    const ParameterInfoNode* n = portNode(applet, id);
    return !n || (loadNodeWord(n->access) & PARAMETER_INFO_WRITE) != 0;
}

void setNodeAccess(ZuOmWrapperImpl& applet, int32_t id, uint32_t access)
{
    if (ParameterInfoNode* n = portNode(applet, id))
        storeNodeWord(n->access, access);
}

}  // namespace zarnex
