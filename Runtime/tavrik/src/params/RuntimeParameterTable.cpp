/*
 * Holds a fixed set of parameter descriptions and finds them by id or by name. The constant rows
 * carry id, names and kind; buildTable turns each into a ParameterInfoNode and lets
 * fillAccessAndLimits add access and limits by id. The array is built on first use and the lookups
 * scan it in order, handing out pointers to its nodes instead of copies.
 */
#include "params/RuntimeParameterTable.h"

#include <tavrik5_params.h>

#include <array>
#include <cstring>
#include <limits>

namespace quon::runtime {
namespace {

struct Row {
    int32_t id;
    const char* name;
    const char* displayName;
    uint32_t kind;
};

// Keep the number of rows equal to runtimeParameterCount: fewer would still compile and leave
// entries with a null name, which findRuntimeParameterByName would hand to strcmp. A row's index
// becomes its node's position.
constexpr Row rows[runtimeParameterCount] = {
    {ZU_REVNR, "ZU_REVNR", "Revision Number", ParameterInfoKind_Double},
    {ZU_APC_STOP_TIMEOUT, "ZU_APC_STOP_TIMEOUT", "APC Stop Timeout", ParameterInfoKind_UInt32},
    {ZU_STOP_TIMEOUT, "ZU_STOP_TIMEOUT", "Stop Timeout", ParameterInfoKind_UInt32},
    {ZU_NR_OF_PROCESSES, "ZU_NR_OF_PROCESSES", "Number of OM Processes", ParameterInfoKind_UInt32},
    {ZU_NR_OF_DMAS, "ZU_NR_OF_DMAS", "Number of DMAs", ParameterInfoKind_UInt32},
    {ZU_NR_OF_CAMS, "ZU_NR_OF_CAMS", "Number of Cameras", ParameterInfoKind_UInt32},
    {ZU_DMA_PORT, "ZU_DMA_PORT", "Active DMA Port", ParameterInfoKind_UInt32},
    {ZU_CAM_PORT, "ZU_CAM_PORT", "Active Camera Port", ParameterInfoKind_UInt32},
    {ZU_DMA_STARTED, "ZU_DMA_STARTED", "DMA Started", ParameterInfoKind_UInt32},
    {ZU_TRANSFER_LEN, "ZU_TRANSFER_LEN", "Transferred Image Size in Bytes", ParameterInfoKind_UInt64},
    {ZU_KNEE_LUT, "ZU_KNEE_LUT", "Knee LUT", ParameterInfoKind_DoubleField},
    {ZU_CCSEL, "ZU_CCSEL", "CC Selector", ParameterInfoKind_UInt32Field},
    {ZU_IMAGE_TAG, "ZU_IMAGE_TAG", "Image Tag", ParameterInfoKind_UInt32},
    {ZU_TIMESTAMP, "ZU_TIMESTAMP", "Image Timestamp", ParameterInfoKind_UInt32},
    {ZU_TIMESTAMP_LONG, "ZU_TIMESTAMP_LONG", "Image Timestamp (long)", ParameterInfoKind_UInt64},
    {ZU_TIMESTAMP_LONG_FREQUENCY, "ZU_TIMESTAMP_LONG_FREQUENCY", "Image Timestamp Frequency (long)",
     ParameterInfoKind_UInt64},
    {ZU_CURRENT_FRAME, "ZU_CURRENT_FRAME", "Current Picture Number", ParameterInfoKind_Int64},
    {ZU_USER_LEDS, "ZU_USER_LEDS", "User LED Control", ParameterInfoKind_UInt32},
    {ZU_LOGGING, "ZU_LOGGING", "Enable Tavrik Logging", ParameterInfoKind_UInt32},
    {ZU_LOG_FLUSH, "ZU_LOG_FLUSH", "Flush Tavrik Log after each Line", ParameterInfoKind_UInt32},
    {ZU_LOG_CONSOLE, "ZU_LOG_CONSOLE", "Print Tavrik Log to Console", ParameterInfoKind_UInt32},
    {ZU_CREATE_DUMP, "ZU_CREATE_DUMP", "Create Memory Dump", ParameterInfoKind_UInt32},
};

// Access is read-only unless the first switch lists the id; the second switch sets the limits
// independently of it.
void fillAccessAndLimits(ParameterInfoNode& node)
{
    node.access = PARAMETER_INFO_READ;
    switch (node.id) {
    case ZU_APC_STOP_TIMEOUT:
    case ZU_STOP_TIMEOUT:
    case ZU_USER_LEDS:
        node.access = PARAMETER_INFO_READ | PARAMETER_INFO_WRITE;
        break;
    case ZU_CREATE_DUMP:
        node.access = PARAMETER_INFO_WRITE;
        break;
    default:
        break;
    }
    // The member of value written here must suit the kind given in rows, because readers such as
    // minimumOf choose the member by kind.
    switch (node.id) {
    case ZU_REVNR:
        node.value.dbl = {0.0, 1000.0, 0.001};
        break;
    case ZU_DMA_STARTED:
    case ZU_LOGGING:
    case ZU_LOG_FLUSH:
    case ZU_LOG_CONSOLE:
        node.value.u32 = {0, 1, 1};
        break;
    case ZU_CREATE_DUMP:
        node.value.u32 = {1, 1, 1};
        break;
    case ZU_TIMESTAMP_LONG:
    case ZU_TIMESTAMP_LONG_FREQUENCY:
        node.value.u64 = {0, std::numeric_limits<uint64_t>::max(), 1};
        break;
    case ZU_TRANSFER_LEN:
        node.value.u64 = {0, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), 1};
        break;
    case ZU_CURRENT_FRAME:
        node.value.i64 = {0, std::numeric_limits<int64_t>::max(), 1};
        break;
    case ZU_KNEE_LUT:
    case ZU_CCSEL:
        break;  // no limits; the field's limit words stay 0
    // Gives the remaining 32-bit ids the range 0 to 4294967295 in steps of 1. A new row of another
    // kind needs its own case above, or its limits are written as 32-bit words.
    default:
        node.value.u32 = {0, std::numeric_limits<uint32_t>::max(), 1};
        break;
    }
}

using Table = std::array<ParameterInfoNode, runtimeParameterCount>;

Table buildTable()
{
    Table table{};
    for (std::size_t i = 0; i < runtimeParameterCount; ++i) {
        ParameterInfoNode& node = table[i];
        node.kind = rows[i].kind;
        node.position = static_cast<int32_t>(i);
        // Readers never write through these pointers (the layout is shared
        // with applet trees, whose texts are writable).
        node.displayName = const_cast<char*>(rows[i].displayName);
        node.name = const_cast<char*>(rows[i].name);
        node.attribute1 = 1;
        node.attribute2 = 1;
        node.id = rows[i].id;
        node.port = 0;
        node.recordSize = sizeof(ParameterInfoNode);
        node.layoutVersion = PARAMETER_INFO_LAYOUT_VERSION;
        // Switches on node.id, so it has to follow the assignment of the id.
        fillAccessAndLimits(node);
    }
    return table;
}

const Table& table()
{
    // The one shared copy lives until the program ends, so pointers into it can be kept by
    // callers.
    static const Table built = buildTable();
    return built;
}

}  // namespace

// Points at runtimeParameterCount consecutive nodes.
const ParameterInfoNode* runtimeParameterTable() { return table().data(); }

// The first match wins, so an id entered twice in rows would hide the later row.
const ParameterInfoNode* findRuntimeParameterById(int32_t id)
{
    for (const ParameterInfoNode& node : table())
        if (node.id == id)
            return &node;
    return nullptr;
}

const ParameterInfoNode* findRuntimeParameterByName(const char* name)
{
    // Checked first because strcmp must not receive a null pointer.
    if (!name)
        return nullptr;
    for (const ParameterInfoNode& node : table())
        if (std::strcmp(node.name, name) == 0)
            return &node;
    return nullptr;
}

}  // namespace quon::runtime
