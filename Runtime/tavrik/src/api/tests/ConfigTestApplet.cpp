// Parameters, their description tree and configuration-file entries of the
// configuration test applet (the rest of the applet is the plain test applet).
#include "ConfigTestApplet.h"

#include "ParameterInfoTable.h"

#include <quon_field_parameter.h>
#include <tavrik5_handle.h>
#include <tavrik5_params.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Answers the parameter and configuration-file calls from process-wide variables instead of
// hardware, so a test can set values, make loads or field reads fail, and look at what was
// written. Lookups by id, the description tree and the index calls share one constant table. Field
// writes pass through copyIn and reads through copyOut, both on 64-bit words kept per id and dma.
// The file calls carry the width alone. The grabber handle is ignored, so state is shared by all
// handles and lasts until ConfigTestApplet_reset.
#define CONFIG_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Parameter {
    int32_t id;
    const char* name;
    uint32_t elementType;  // 2, 4, 5 for fields; 0 for plain values
    // Number of elements, not bytes; 0 for a plain value.
    uint32_t size;
    bool writable;
};

// The position here is the index that Zu_getParameterId and Zu_getParameterName take, so index 4
// is ZU_WIDTH. Reordering the rows changes what those calls answer.
const Parameter parameters[] = {
    {CONFIG_TEST_LUT32, "ZU_LUT32", 2, 8, true},
    {CONFIG_TEST_LUT64, "ZU_LUT64", 4, 4, true},
    {CONFIG_TEST_GAINS, "ZU_GAINS", 5, 3, true},
    {CONFIG_TEST_HISTOGRAM, "ZU_HISTOGRAM", 2, 2, false},
    {CONFIG_TEST_WIDTH, "ZU_WIDTH", 0, 0, true},
    {CONFIG_TEST_LUT, "ZU_LUT", 2, 2, true},
    {8800, "ZU_SENDSOFTWARETRIGGER", 0, 0, true},
    {8600, "ZU_STROBE_SIGNAL", 0, 0, true},
};
constexpr int32_t parameterCount = sizeof parameters / sizeof parameters[0];
constexpr int32_t ports = 8;

std::mutex mutex;
// Keyed by id and dma. Each element takes 64 bits whatever its type: 32-bit values are widened,
// doubles are kept as their bit pattern.
std::map<std::pair<int32_t, uint32_t>, std::vector<uint64_t>> fields;
// The latest write per id, with a count that runs over all dma indexes together.
std::map<int32_t, ConfigTestWrite> writes;
uint32_t width = 640;
uint32_t processes = 1;
uint32_t camsPerProcess = 1;
// Loads still to fail with failCode; each failed load takes one off.
int32_t failingLoads = 0;
int32_t failCode = 0;
int32_t loadCalls = 0;
int32_t failingReadId = 0;  // the field whose values' reads fail, with failingReadCode
int32_t failingReadCode = 0;
// Built at the first request and kept over a reset, since it depends only on constants.
std::unique_ptr<quon::templates::patterns::ParameterInfoTable> tree;

const Parameter* find(int32_t id)
{
    for (const auto& p : parameters)
        if (p.id == id)
            return &p;
    return nullptr;
}

// Call with the mutex held. The first use of an id and dma creates the entry, and resize fills it
// with zeros, so a field reads as zeros before its first write. Later calls leave the size and the
// values as they are.
std::vector<uint64_t>& field(const Parameter& p, uint32_t dma)
{
    auto& values = fields[{p.id, dma}];
    values.resize(p.size);
    return values;
}

void buildTree()
{
    using quon::templates::patterns::ParameterInfoTable;
    tree = std::make_unique<ParameterInfoTable>(ports);
    for (int32_t port = 0; port < ports; ++port) {
        ParameterInfoNode* root = tree->addCategory(port, nullptr, "Test");
        for (const auto& p : parameters) {
            const uint32_t access = PARAMETER_INFO_READ | (p.writable ? PARAMETER_INFO_WRITE : 0);
            if (p.elementType == 5) {
                tree->addDoubleFieldParameter(root, p.name, p.name, p.size, -1e308, 1e308, 0, access, 0, 0, "", p.id,
                                              port);
            } else if (p.elementType != 0) {
                ParameterInfoNode* node = tree->addUInt32FieldParameter(root, p.name, p.name, p.size, 0, 0xFFFFFFFFu,
                                                                        1, access, 0, 0, "", p.id, port);
                // The 64-bit field is made as a 32-bit one and then turned: kind, limits and count
                // are set again, so that the range reaches UINT64_MAX instead of 0xFFFFFFFF.
                if (node && p.elementType == 4) {
                    node->kind = ParameterInfoKind_UInt64Field;
                    node->value.u64Field.minimum = 0;
                    node->value.u64Field.maximum = UINT64_MAX;
                    node->value.u64Field.elementCount = p.size;
                }
            } else {
                tree->addInt32Parameter(root, p.name, p.name, 0, 0x7FFFFFFF, 1, access, 0, 0, "", p.id, port);
            }
        }
    }
}

// All checks come before the first store, so a refused record changes nothing. A short record
// replaces only the leading elements: for ZU_LUT64 with 4 elements, count 2 sets elements 0 and 1
// and keeps the rest, while count 5 answers -6000.
int32_t copyIn(const Parameter& p, const FieldParameterAccess& record, uint32_t dma)
{
    if (!p.writable)
        return -2070;
    if (record.elementType != p.elementType)
        return -2078;
    if (record.count > p.size || record.offset != 0)
        return -6000;
    auto& values = field(p, dma);
    // Type 2 is read in 4-byte steps, types 4 and 5 in 8-byte steps. The doubles of type 5 are
    // moved as raw bits, without conversion.
    for (uint32_t i = 0; i < record.count; ++i)
        values[i] = p.elementType == 2 ? static_cast<const uint32_t*>(record.values)[i]
                                       : static_cast<const uint64_t*>(record.values)[i];
    return 0;
}

// The element type is an output here: the table's type decides the width written and is then
// stored in the record. A count above the field's size is cut, leaving the further elements of the
// caller's buffer untouched.
void copyOut(const Parameter& p, FieldParameterAccess& record, uint32_t dma)
{
    const auto& values = field(p, dma);
    for (uint32_t i = 0; i < record.count && i < p.size; ++i) {
        if (p.elementType == 2)
            static_cast<uint32_t*>(record.values)[i] = static_cast<uint32_t>(values[i]);
        else
            static_cast<uint64_t*>(record.values)[i] = values[i];
    }
    record.elementType = p.elementType;
}

}  // namespace

CONFIG_TEST_EXPORT int32_t Zu_getParameterWithType(Zu_Struct_s*, int32_t id, void* value, uint32_t dma, int32_t type)
{
    std::lock_guard lock(mutex);
    if (!value)
        return -2070;
    // These two ids are not in the table, so they are answered before the lookup. For the camera
    // count dma is a process index: with 2 processes, dma 1 is answered and dma 2 gives -61.
    if (id == ZU_NR_OF_PROCESSES || id == ZU_NR_OF_CAMS) {
        if (type != ZU_PARAM_TYPE_UINT32_T)
            return -2078;
        if (id == ZU_NR_OF_CAMS && dma >= processes)
            return -61;
        *static_cast<uint32_t*>(value) = id == ZU_NR_OF_PROCESSES ? processes : camsPerProcess;
        return 0;
    }
    const Parameter* p = find(id);
    if (!p || dma >= ports)
        return -2070;
    if (p->elementType != 0) {
        if (type != ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS)
            return -2078;
        // Checked after the type, so a read with the wrong type still answers -2078. Plain values
        // do not reach this point and cannot be made to fail.
        if (id == failingReadId)
            return failingReadCode;
        copyOut(*p, *static_cast<FieldParameterAccess*>(value), dma);
        return 0;
    }
    if (type != ZU_PARAM_TYPE_INT32_T && type != ZU_PARAM_TYPE_UINT32_T)
        return -2078;
    *static_cast<uint32_t*>(value) = id == CONFIG_TEST_WIDTH ? width : 0;
    return 0;
}

CONFIG_TEST_EXPORT int32_t Zu_setParameterWithType(Zu_Struct_s*, int32_t id, const void* value, uint32_t dma,
                                                   int32_t type)
{
    std::lock_guard lock(mutex);
    const Parameter* p = find(id);
    if (!value || !p || dma >= ports)
        return -2070;
    // Recorded before the type and access checks, so a refused write counts too: one to
    // ZU_HISTOGRAM answers -2070 and still raises its count. A null value, an unknown id or a dma
    // of 8 or more leaves no record.
    auto& write = writes[id];
    ++write.count;
    write.dma = dma;
    write.type = type;
    write.value = type == ZU_PARAM_TYPE_INT32_T || type == ZU_PARAM_TYPE_UINT32_T ? *static_cast<const int32_t*>(value)
                                                                                   : 0;
    if (p->elementType != 0)
        return type == ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS
                   ? copyIn(*p, *static_cast<const FieldParameterAccess*>(value), dma)
                   : -2078;
    if (type != ZU_PARAM_TYPE_INT32_T && type != ZU_PARAM_TYPE_UINT32_T)
        return -2078;
    // The other plain values accept the write but keep nothing beyond its record; they read back
    // as 0.
    if (id == CONFIG_TEST_WIDTH)
        width = *static_cast<const uint32_t*>(value);
    return 0;
}

CONFIG_TEST_EXPORT const ParameterInfoNode* Zu_getParameterInfo(Zu_Struct_s*, uint32_t dma)
{
    std::lock_guard lock(mutex);
    if (!tree)
        buildTree();
    return dma < ports ? tree->getPortInfo(static_cast<int32_t>(dma)) : nullptr;
}

CONFIG_TEST_EXPORT int32_t Zu_getNrOfParameter(Zu_Struct_s*) { return parameterCount; }

CONFIG_TEST_EXPORT int32_t Zu_getParameterId(Zu_Struct_s*, int32_t index)
{
    return index >= 0 && index < parameterCount ? parameters[index].id : -2070;
}

CONFIG_TEST_EXPORT const char* Zu_getParameterName(Zu_Struct_s*, int32_t index)
{
    return index >= 0 && index < parameterCount ? parameters[index].name : nullptr;
}

// The applet's own sections: a header the runtime can open a grabber from,
// and a port section with one plain value.
CONFIG_TEST_EXPORT int32_t Zu_saveConfig(Zu_Struct_s*, const char* path)
{
    std::lock_guard lock(mutex);
    std::FILE* file = std::fopen(path, "w");
    if (!file)
        return -101;
    std::fprintf(file,
                 "[Kamerasektion]\n\nConfigFileVersion=2.0;\nHersteller='Quon';\nVersion='1.0';\n\n[Port A]\n"
                 "ZU_WIDTH=%u;\n",
                 width);
    // Closing flushes the buffered text, so a failed write can show only here.
    return std::fclose(file) == 0 ? 0 : -5001;
}

CONFIG_TEST_EXPORT int32_t Zu_loadConfig(Zu_Struct_s*, const char* path)
{
    std::lock_guard lock(mutex);
    ++loadCalls;
    // An injected failure comes before the file is opened and leaves the width alone. After
    // failLoads(2, code) two loads answer the code and the third reads the file; all three are
    // counted.
    if (failingLoads > 0) {
        --failingLoads;
        return failCode;
    }
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return -101;
    char line[256];
    // Stays the answer for a file without a width line. With several such lines the last one sets
    // the width.
    int32_t result = -5000;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "ZU_WIDTH=%u;", &width) == 1)
            result = 0;
    std::fclose(file);
    return result;
}

CONFIG_TEST_EXPORT ConfigTestWrite ConfigTestApplet_writeOf(int32_t id)
{
    std::lock_guard lock(mutex);
    return writes[id];
}

// Gives the stored word, even while reads of the field are made to fail. A double comes back as
// bits: 1.0 is 0x3FF0000000000000. An unknown id or an index past the end gives 0.
CONFIG_TEST_EXPORT uint64_t ConfigTestApplet_getElement(int32_t id, uint32_t dma, uint32_t index)
{
    std::lock_guard lock(mutex);
    const Parameter* p = find(id);
    return p && index < p->size ? field(*p, dma)[index] : 0;
}

// Skips the access check and leaves no write record, so it can fill the read-only ZU_HISTOGRAM. An
// unknown id or index is ignored.
CONFIG_TEST_EXPORT void ConfigTestApplet_setElement(int32_t id, uint32_t dma, uint32_t index, uint64_t value)
{
    std::lock_guard lock(mutex);
    const Parameter* p = find(id);
    if (p && index < p->size)
        field(*p, dma)[index] = value;
}

CONFIG_TEST_EXPORT uint32_t ConfigTestApplet_getWidth() { return width; }
CONFIG_TEST_EXPORT void ConfigTestApplet_setWidth(uint32_t value) { width = value; }

CONFIG_TEST_EXPORT void ConfigTestApplet_setProcesses(uint32_t count, uint32_t cams)
{
    std::lock_guard lock(mutex);
    processes = count;
    camsPerProcess = cams;
}

CONFIG_TEST_EXPORT void ConfigTestApplet_failLoads(int32_t n, int32_t code)
{
    std::lock_guard lock(mutex);
    failingLoads = n;
    failCode = code;
}

// One field at a time: a second call replaces the first.
CONFIG_TEST_EXPORT void ConfigTestApplet_failReads(int32_t id, int32_t code)
{
    std::lock_guard lock(mutex);
    failingReadId = id;
    failingReadCode = code;
}

CONFIG_TEST_EXPORT int32_t ConfigTestApplet_loadCalls() { return loadCalls; }

// Repeats the starting values of the variables above; a changed default or a new variable has to
// be carried over here, or state leaks into the next test.
CONFIG_TEST_EXPORT void ConfigTestApplet_reset()
{
    std::lock_guard lock(mutex);
    fields.clear();
    writes.clear();
    width = 640;
    processes = 1;
    camsPerProcess = 1;
    failingLoads = 0;
    failCode = 0;
    loadCalls = 0;
    failingReadId = 0;
    failingReadCode = 0;
}
