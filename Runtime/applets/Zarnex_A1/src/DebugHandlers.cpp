// The design's debug entries: which one is chosen (ZU_DEBUGSOURCE), its
// name, and the injection and monitoring values of the chosen entry. Each
// value lives in a design parameter named after the entry's path stem,
// resolved at each use.
#include "DebugEntries.h"
#include "DescriptionNodes.h"
#include "DesignTexts.h"
#include "ParameterHandlers.h"
#include "SettingTransaction.h"
#include "ZuOmWrapperImpl.h"

#include <quon_parameter_info.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <cstring>
#include <string>

namespace zarnex {
namespace {

constexpr int32_t inject = 0, injectMonitor = 1;
constexpr int32_t outEnableId = 900004, outPixelId = 900009;
constexpr uint64_t writePixelLimit = (uint64_t{1} << 57) - 1;

[[noreturn]] void fail(int32_t code) { throw code; }
int32_t in(const void* v) { return *static_cast<const int32_t*>(v); }
int32_t& out(void* v) { return *static_cast<int32_t*>(v); }

const DebugEntry& entry(const ZuOmWrapperImpl& a)
{
    const auto index = static_cast<uint32_t>(a.state().debugSource);
    if (index >= a.debugEntries().size())
        fail(ZU_ERR_INTERNAL_2);  // a design without debug entries
    return a.debugEntries()[index];
}

int32_t entryParameterId(const ZuOmWrapperImpl& a, const char* suffix)
{
    const std::string path = "Device1_Process0_" + entry(a).path + suffix;
    return a.getOmIdByName(path.c_str());
}

template <typename T>
T readEntry(const ZuOmWrapperImpl& a, const char* suffix, int32_t type)
{
    T value{};
    // The design's refusal is the answer (a board held elsewhere, say).
    if (const int32_t result = a.getLowerParameter(entryParameterId(a, suffix), &value, 0, type); result != 0)
        fail(result);
    return value;
}

uint32_t readEntry(const ZuOmWrapperImpl& a, const char* suffix)
{
    return readEntry<uint32_t>(a, suffix, ZU_PARAM_TYPE_UINT32_T);
}

void writeEntry(const ZuOmWrapperImpl& a, const char* suffix, const void* value, int32_t type)
{
    if (const int32_t result = a.setLowerParameter(entryParameterId(a, suffix), value, 0, type); result != 0)
        fail(result);
}

void writeEntry(const ZuOmWrapperImpl& a, const char* suffix, uint32_t value)
{
    writeEntry(a, suffix, &value, ZU_PARAM_TYPE_UINT32_T);
}

// Runs a set whose checks and writes all happen in apply: a code it throws
// leaves the shadow values as they were.
template <typename Apply>
void debugSetting(ZuOmWrapperImpl& a, bool throwOnError, Apply apply)
{
    applySetting(a, throwOnError, {}, apply);
}

bool isSwitch(int32_t v) { return v == 0 || v == 1; }

// The largest value the entry's pixel monitor reports: that of its design
// parameter in the runtime's descriptions.
int64_t nodeMaximum(const ParameterInfoNode* node, int32_t id)
{
    if (!node)
        return -1;
    if (node->kind == ParameterInfoKind_Category) {
        for (int32_t i = 0; i < node->value.category.childCount; ++i)
            if (const int64_t m = nodeMaximum(node->value.category.children[i], id); m >= 0)
                return m;
        return -1;
    }
    if (node->id != id)
        return -1;
    switch (node->kind) {
    case ParameterInfoKind_UInt32: return node->value.u32.maximum;
    case ParameterInfoKind_Int32: return node->value.i32.maximum;
    case ParameterInfoKind_UInt64: return static_cast<int64_t>(node->value.u64.maximum & 0x7FFFFFFFFFFFFFFF);
    case ParameterInfoKind_Int64: return node->value.i64.maximum;
    default: return -1;
    }
}

int64_t pixelValueMaximum(const ParameterInfoNode* first, int32_t id)
{
    for (const ParameterInfoNode* n = first; n; n = n->next)
        if (const int64_t m = nodeMaximum(n, id); m >= 0)
            return m;
    return -1;
}

void setSource(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const auto index = static_cast<uint32_t>(in(v));
    if (index >= a.debugEntries().size())
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    const DebugEntry& chosen = a.debugEntries()[index];
    if (chosen.kind != inject && chosen.kind != injectMonitor)
        return refuseSetting(ZU_ERR_INTERNAL_2, throwOnError);
    a.state().debugSource = static_cast<int32_t>(index);
    // Only a monitoring entry can send its images out.
    setNodeAccess(a, outEnableId, chosen.kind == injectMonitor ? 7 : 1);
    int64_t maximum = 0;
    if (chosen.kind == injectMonitor)
        maximum = pixelValueMaximum(a.queryRuntimeParameterInfo(), entryParameterId(a, "_PixelValue"));
    setNodeMaximum(a, outPixelId, maximum < 0 ? 0 : maximum);
}

void getSource(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().debugSource; }
void getSourceName(ZuOmWrapperImpl& a, void* v) { *static_cast<std::string*>(v) = entry(a).name; }

void setFile(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const char* file = static_cast<const char*>(v);
    if (!file)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    debugSetting(a, throwOnError, [&] {
        a.state().debugFile = file;
        writeEntry(a, "_DebugFile", file, ZU_PARAM_TYPE_CHAR_PTR);
    });
}

void getFile(ZuOmWrapperImpl& a, void* v)
{
    int32_t refusal = 0;
    const auto text = readDesignText(a, entryParameterId(a, "_DebugFile"), &refusal);
    if (!text)
        fail(refusal);
    *static_cast<std::string*>(v) = *text;
}

// Bit 0 of the operation mode switches the injection, bit 1 the output.
uint32_t inEnabled(const ZuOmWrapperImpl& a) { return readEntry(a, "_OperationMode") & 1u; }
uint32_t outEnabled(const ZuOmWrapperImpl& a)
{
    return entry(a).kind == injectMonitor ? (readEntry(a, "_OperationMode") >> 1) & 1u : 0;
}

void setInEnable(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const int32_t on = in(v);
    if (!isSwitch(on))
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    debugSetting(a, throwOnError, [&] {
        a.state().debugInEnable = on;
        writeEntry(a, "_OperationMode", outEnabled(a) * 2 | static_cast<uint32_t>(on));
    });
}

void setOutEnable(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const int32_t on = in(v);
    if (!isSwitch(on))
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    debugSetting(a, throwOnError, [&] {
        a.state().debugOutEnable = on;
        if (entry(a).kind == injectMonitor)
            writeEntry(a, "_OperationMode", static_cast<uint32_t>(on) * 2 | inEnabled(a));
    });
}

void getInEnable(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(inEnabled(a)); }
void getOutEnable(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(outEnabled(a)); }

void setInsert(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    if (in(v) != 1)  // ZU_APPLY
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    debugSetting(a, throwOnError, [&] {
        a.state().debugInsert = 1;
        writeEntry(a, "_Insert", 1u);
    });
}
void getInsert(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().debugInsert; }

void setWritePixel(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    uint64_t pixel = 0;
    std::memcpy(&pixel, v, sizeof pixel);  // two 32-bit words, low first
    if (pixel > writePixelLimit)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    debugSetting(a, throwOnError, [&] {
        std::memcpy(a.state().debugWritePixel.data(), &pixel, sizeof pixel);
        writeEntry(a, "_Inject_WritePixel", &pixel, ZU_PARAM_TYPE_UINT64_T);
    });
}
void getWritePixel(ZuOmWrapperImpl& a, void* v) { std::memcpy(v, a.state().debugWritePixel.data(), sizeof(uint64_t)); }

void setWriteFlag(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const int32_t flag = in(v);  // end of line, end of frame
    if (!isSwitch(flag))
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    debugSetting(a, throwOnError, [&] {
        a.state().debugWriteFlag = flag;
        writeEntry(a, "_Inject_WriteFlag", static_cast<uint32_t>(flag));
    });
}
void getWriteFlag(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().debugWriteFlag; }

// A monitor value: only an entry that monitors has it.
template <const char* Suffix>
void getMonitor(ZuOmWrapperImpl& a, void* v)
{
    out(v) = entry(a).kind == injectMonitor ? static_cast<int32_t>(readEntry(a, Suffix)) : 0;
}
constexpr char xPosition[] = "_XPosition", yPosition[] = "_YPosition", pixelValue[] = "_PixelValue";

void getReady(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(readEntry(a, "_Inject_ReadyForInjection")); }

// Saves the configuration of the design's runtime handle. A save that fails
// is the setting's failure: the caller learns the runtime's code, and the
// name read back stays the one of the last save that worked.
void setSaveConfig(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const char* file = static_cast<const char*>(v);
    if (!file)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    applySetting(a, throwOnError, {}, [&] {
        const auto save = a.getRuntimeTable().saveConfig;
        const int32_t result = save && a.getRuntimeHandle() ? save(a.getRuntimeHandle(), file) : ZU_ERR_NOT_AVAILABLE;
        if (result != 0)
            throw result;
        a.state().debugSaveConfig = file;
    });
}
void getSaveConfig(ZuOmWrapperImpl& a, void* v) { *static_cast<std::string*>(v) = a.state().debugSaveConfig; }

const HandlerRegistration debug{{
    {900001, &getSource, &setSource},               // ZU_DEBUGSOURCE
    {900006, &getSourceName, nullptr},              // ZU_DEBUGSOURCENAME
    {900000, &getFile, &setFile},                   // ZU_DEBUGFILE
    {900002, &getInEnable, &setInEnable},           // ZU_DEBUGINENABLE
    {outEnableId, &getOutEnable, &setOutEnable},    // ZU_DEBUGOUTENABLE
    {900003, &getInsert, &setInsert},               // ZU_DEBUGINSERT
    {900010, &getWritePixel, &setWritePixel},       // ZU_DEBUGWRITEPIXEL
    {900011, &getWriteFlag, &setWriteFlag},         // ZU_DEBUGWRITEFLAG
    {900007, &getMonitor<xPosition>, nullptr},      // ZU_DEBUGOUTXPOS
    {900008, &getMonitor<yPosition>, nullptr},      // ZU_DEBUGOUTYPOS
    {outPixelId, &getMonitor<pixelValue>, nullptr}, // ZU_DEBUGOUTPIXEL
    {900012, &getReady, nullptr},                   // ZU_DEBUGREADY
    {900013, &getSaveConfig, &setSaveConfig},       // ZU_DEBUGSAVECONFIG
}};

}  // namespace
}  // namespace zarnex
