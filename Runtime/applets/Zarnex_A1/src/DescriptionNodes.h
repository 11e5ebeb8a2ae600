#pragma once
// Changes of the applet's parameter descriptions (port 0) that follow the
// accepted settings: ranges and access modes. A parameter without a node is
// left alone; a node of another kind keeps its values.
#include <cstdint>

namespace zarnex {

class ZuOmWrapperImpl;

void setNodeMaximum(ZuOmWrapperImpl& applet, int32_t id, int64_t maximum);  // integer nodes
void setNodeMinimum(ZuOmWrapperImpl& applet, int32_t id, int64_t minimum);  // integer nodes
void setNodeDoubleMaximum(ZuOmWrapperImpl& applet, int32_t id, double maximum);
// 7 read, write and extra; 1 read only.
void setNodeAccess(ZuOmWrapperImpl& applet, int32_t id, uint32_t access);
// False only for a parameter whose node says it cannot be written.
bool nodeAllowsWrite(ZuOmWrapperImpl& applet, int32_t id);

}  // namespace zarnex
