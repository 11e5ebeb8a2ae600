// Queries on a loaded design: user information, modules and processes,
// parameters, DMA channels and cameras.
#include "ModrunCommon.h"

#include <cmath>
#include <set>

using namespace quon::sim::modrun;

namespace {

// Valid indices run from 0 to n - 1, so n = 3 accepts 0, 1 and 2. An empty list refuses every
// index, which makes it answer just like an unknown index.
bool inRange(int i, size_t n)
{
    return i >= 0 && size_t(i) < n;
}

// Gives a pointer into the document's own vector, not a copy, or null when n is out of range. The
// entries below turn that null into kNotFound or a null result, so they must test it before
// reading a field.
const UserInfo* userInfoAt(const LoadedDesign& d, int n)
{
    return inRange(n, d.doc().userInfos.size()) ? &d.doc().userInfos[size_t(n)] : nullptr;
}

// The module id used by the entries is this vector position. Reordering the document's modules
// would therefore change the ids that callers hold.
const ModuleDef* moduleAt(const LoadedDesign& d, int m)
{
    return inRange(m, d.doc().modules.size()) ? &d.doc().modules[size_t(m)] : nullptr;
}

// Takes the absolute index, counted over the whole design. An index relative to one process has to
// pass through HapGetAbsolutParamIndex first.
const ParameterDef* paramAt(const LoadedDesign& d, int p)
{
    return inRange(p, d.doc().parameters.size()) ? &d.doc().parameters[size_t(p)] : nullptr;
}

// Parameters of one process in design order (a process's relative index).
std::vector<uint32_t> paramsOfProcess(const DesignDocument& doc, int process)
{
    // The list is rebuilt by a full scan on each call and stays in ascending order. With
    // parameters 0 to 4 belonging to processes 0, 1, 0, 1, 1, process 1 gives {1, 3, 4}. A process
    // that owns no parameter, or does not exist, gives an empty list.
    std::vector<uint32_t> out;
    for (size_t i = 0; i < doc.parameters.size(); ++i)
        if (int(doc.parameters[i].process) == process)
            out.push_back(uint32_t(i));
    return out;
}

std::vector<uint32_t> camChannelsOfProcess(const DesignDocument& doc, int process)
{
    // Several DMA channels may name the same camera channel, and the set keeps it once and in
    // ascending order: channels 2, 0, 2 become {0, 2}. The order matters because
    // HapGetCamChannelPerProcess indexes the result.
    std::set<uint32_t> cams;
    for (const DmaDef& dma : doc.dmas)
        if (int(dma.process) == process)
            cams.insert(dma.camChannel);
    return {cams.begin(), cams.end()};
}

// The current value of a parameter as a number (texts give 0).
template <typename T>
T numericValue(LoadedDesign& d, int p)
{
    // Works on a copy fetched from the parameter store, so the type tests below all see the same
    // value even if the parameter is set meanwhile. The index must already have been checked with
    // paramAt.
    const Value v = d.params().value(uint32_t(p));
    if (auto i = std::get_if<int64_t>(&v))
        return T(*i);
    if (auto u = std::get_if<uint64_t>(&v))
        return T(*u);
    if (auto f = std::get_if<double>(&v)) {
        // The integer form cuts the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. The
        // bound 9.2e18 lies just under 2^63, because converting a larger double to int64_t is
        // undefined; such values, NaN and infinity give 0.
        if constexpr (std::is_integral_v<T>)
            return std::isfinite(*f) && std::fabs(*f) < 9.2e18 ? T(int64_t(*f)) : T(0);
        else
            return T(*f);
    }
    return T(0);
}

// Each call works the frame out anew from the parameters. Width and height asked for in two calls
// can thus come from different settings if a parameter is set in between. The caller checks the
// channel number first.
FrameValues frameOf(LoadedDesign& d, int dma)
{
    return d.params().frameValues(uint32_t(dma));
}

}  // namespace

extern "C" {

/* ---- User information ---- */

int HapGetNrOfUserInfos(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return int(d.doc().userInfos.size()); });
}

const void* HapGetUserInfoByName(HapDesign* design, const char* name)
{
    return withDesign<const void*>(design, nullptr, [&](LoadedDesign& d) -> const void* {
        // The name is tested before the search, so findUserInfo never gets a null pointer. A null
        // name and an unknown name give the same null answer.
        const UserInfo* u = name ? d.doc().findUserInfo(name) : nullptr;
        return u ? u->data() : nullptr;
    });
}

const void* HapGetUserInfoByNumber(HapDesign* design, int number)
{
    return withDesign<const void*>(design, nullptr, [&](LoadedDesign& d) -> const void* {
        const UserInfo* u = userInfoAt(d, number);
        return u ? u->data() : nullptr;
    });
}

int HapGetUserInfoTypByName(HapDesign* design, const char* name)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        // Same lookup as in HapGetUserInfoByName, so the type and the data fetched under one name
        // belong to the same entry.
        const UserInfo* u = name ? d.doc().findUserInfo(name) : nullptr;
        return u ? u->type : kNotFound;
    });
}

int HapGetUserInfoTypByNumber(HapDesign* design, int number)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const UserInfo* u = userInfoAt(d, number);
        return u ? u->type : kNotFound;
    });
}

/* ---- Modules and processes ---- */

int HapGetNrOfModules(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return int(d.doc().modules.size()); });
}

int HapGetModuleByNumber(HapDesign* design, int n)
{
    // Module ids are the modules' positions in the design.
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) { return moduleAt(d, n) ? n : kNotFound; });
}

const char* HapGetModuleName(HapDesign* design, int module)
{
    // The returned text is the document's own string. The caller must not free it, and must not
    // use it once the design is gone; the same holds for the other name entries here.
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        const ModuleDef* m = moduleAt(d, module);
        return m ? m->name.c_str() : nullptr;
    });
}

int HapGetModuleTyp(HapDesign* design, int module)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const ModuleDef* m = moduleAt(d, module);
        return m ? m->typeCode : kNotFound;
    });
}

const char* HapGetModuleFullName(HapDesign* design, int module)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        const ModuleDef* m = moduleAt(d, module);
        return m ? m->fullName.c_str() : nullptr;
    });
}

const char* HapGetModuleDecoratedName(HapDesign* design, int module)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        const ModuleDef* m = moduleAt(d, module);
        return m ? m->decoratedName.c_str() : nullptr;
    });
}

const char* HapGetModuleDllName(HapDesign* design, int module)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        const ModuleDef* m = moduleAt(d, module);
        // Null has two meanings here: the module is unknown, or it has no library name.
        // HapGetModuleTyp tells them apart, since it gives kNotFound only for an unknown module if
        // no type code has that value.
        return m && !m->dllName.empty() ? m->dllName.c_str() : nullptr;
    });
}

const char* HapGetModuleDllDir(HapDesign* design, int module)
{
    // Operator libraries lie in the design's operator folder.
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        // The folder is the same for each module; the module number only decides whether there is
        // an answer. A module without a library name still gets the folder.
        return moduleAt(d, module) && !d.operatorDir().empty() ? d.operatorDir().c_str() : nullptr;
    });
}

int HapGetModuleProcessId(HapDesign* design, int module)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const ModuleDef* m = moduleAt(d, module);
        return m ? int(m->process) : kNotFound;
    });
}

const char* HapGetModuleProcessName(HapDesign* design, int module)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        const ModuleDef* m = moduleAt(d, module);
        return m ? d.doc().processes[m->process].name.c_str() : nullptr;
    });
}

int HapModuleGetParamCount(HapDesign* design, int module)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const ModuleDef* m = moduleAt(d, module);
        return m ? int(m->parameters.size()) : kNotFound;
    });
}

int HapModuleGetParam(HapDesign* design, int module, int n)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const ModuleDef* m = moduleAt(d, module);
        // n counts within this module's own list, and the result is the entry stored there. For a
        // list {4, 7}, n = 1 gives 7 and n = 2 gives kNotFound.
        return m && inRange(n, m->parameters.size()) ? int(m->parameters[size_t(n)]) : kNotFound;
    });
}

int HapModuleGetChannelCount(HapDesign* design, int module)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const ModuleDef* m = moduleAt(d, module);
        return m ? int(m->channels.size()) : kNotFound;
    });
}

int HapModuleGetChannel(HapDesign* design, int module, int n)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const ModuleDef* m = moduleAt(d, module);
        return m && inRange(n, m->channels.size()) ? int(m->channels[size_t(n)]) : kNotFound;
    });
}

int HapEvaluateModuleData(HapDesign* design, int module)
{
    // The simulated modules carry no data beyond their parameters.
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) { return moduleAt(d, module) ? 0 : kNotFound; });
}

int HapGetNrOfProcess(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return int(d.doc().processes.size()); });
}

int HapGetProcessId(HapDesign* design, const char* processName)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        // A null name ends the loop before the first comparison and falls through to kNotFound. If
        // two processes share a name, the first one wins.
        for (size_t i = 0; processName && i < d.doc().processes.size(); ++i)
            if (d.doc().processes[i].name == processName)
                return int(i);
        return kNotFound;
    });
}

const char* HapGetProcessName(HapDesign* design, int process)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        return inRange(process, d.doc().processes.size()) ? d.doc().processes[size_t(process)].name.c_str() : nullptr;
    });
}

int HapGetProcessClk(HapDesign* design, int process)
{
    // The document holds the clock in MHz and the answer is in Hz, so 62.5 becomes 62500000.
    // Rounding rather than cutting keeps a product that lands just under a whole number from
    // losing 1 Hz.
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        return inRange(process, d.doc().processes.size())
                   ? int(std::lround(d.doc().processes[size_t(process)].clockMHz * 1e6))
                   : kNotFound;
    });
}

int HapGetProcessNrFromDmaChannel(HapDesign* design, int dmaChannel)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        // The channel number is used as a position in the document's DMA list, while
        // HapGetDmaChannel hands out the stored index field. Chaining the two calls relies on both
        // being equal.
        return inRange(dmaChannel, d.doc().dmas.size()) ? int(d.doc().dmas[size_t(dmaChannel)].process) : kNotFound;
    });
}

/* ---- Parameters ---- */

int HapGetNrOfParameter(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return int(d.doc().parameters.size()); });
}

int HapGetNrOfParam(HapDesign* design, int process)
{
    // An unknown process gives 0 here, not kNotFound, because its list is simply empty.
    // HapGetNrOfCamsPerProcess differs and does check the process number.
    return withDesign<int>(design, kInvalidHandle,
                           [&](LoadedDesign& d) { return int(paramsOfProcess(d.doc(), process).size()); });
}

int HapGetAbsolutParamIndex(HapDesign* design, int process, int relativeIndex)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        // With parameters 0 to 4 in processes 0, 1, 0, 1, 1, process 1 and relative index 1 give
        // absolute index 3. HapGetRelativeParamIndex is the inverse.
        const auto list = paramsOfProcess(d.doc(), process);
        return inRange(relativeIndex, list.size()) ? int(list[size_t(relativeIndex)]) : kNotFound;
    });
}

int HapGetRelativeParamIndex(HapDesign* design, int absoluteIndex)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const ParameterDef* p = paramAt(d, absoluteIndex);
        if (!p)
            return kNotFound;
        // The process comes from the parameter itself, so the caller need not name it. Searching
        // the same list that HapGetAbsolutParamIndex reads keeps the two conversions inverse to
        // each other.
        const auto list = paramsOfProcess(d.doc(), int(p->process));
        for (size_t i = 0; i < list.size(); ++i)
            if (int(list[i]) == absoluteIndex)
                return int(i);
        return kNotFound;
    });
}

int HapGetParamModuleIndex(HapDesign* design, int absoluteIndex)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const ParameterDef* p = paramAt(d, absoluteIndex);
        return p ? int(p->module) : kNotFound;
    });
}

const char* HapGetParamName(HapDesign* design, int absoluteIndex)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        const ParameterDef* p = paramAt(d, absoluteIndex);
        return p ? p->name.c_str() : nullptr;
    });
}

const char* HapGetParamFullName(HapDesign* design, int absoluteIndex)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        const ParameterDef* p = paramAt(d, absoluteIndex);
        return p ? p->fullName.c_str() : nullptr;
    });
}

const char* HapGetParamFullNameHier(HapDesign* design, int absoluteIndex)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        const ParameterDef* p = paramAt(d, absoluteIndex);
        return p ? p->hierName.c_str() : nullptr;
    });
}

const char* HapGetParameterName(HapDesign* design, int absoluteIndex)
{
    return HapGetParamName(design, absoluteIndex);
}

const char* HapGetParameterFullName(HapDesign* design, int absoluteIndex)
{
    return HapGetParamFullName(design, absoluteIndex);
}

int HapGetParamValue(HapDesign* design, int absoluteIndex)
{
    // 0 is ambiguous: it stands for a real zero, a text parameter and an unknown index. A caller
    // that must know can test the index with HapGetParamName, which gives null when it is out of
    // range.
    return withDesign<int>(design, 0, [&](LoadedDesign& d) {
        return paramAt(d, absoluteIndex) ? int(numericValue<int64_t>(d, absoluteIndex)) : 0;
    });
}

int64_t HapGetParamValue64(HapDesign* design, int absoluteIndex)
{
    return withDesign<int64_t>(design, 0, [&](LoadedDesign& d) {
        return paramAt(d, absoluteIndex) ? numericValue<int64_t>(d, absoluteIndex) : 0;
    });
}

double HapGetParamValueDouble(HapDesign* design, int absoluteIndex)
{
    // Takes the floating branch of numericValue, so a parameter at 2.9 stays 2.9 where
    // HapGetParamValue64 gives 2. Integers beyond 2^53 may be rounded.
    return withDesign<double>(design, 0.0, [&](LoadedDesign& d) {
        return paramAt(d, absoluteIndex) ? numericValue<double>(d, absoluteIndex) : 0.0;
    });
}

int HapGetAbsolutParamValue(HapDesign* design, int absoluteIndex)
{
    // No magnitude is taken: a parameter at -5 comes back as -5.
    return HapGetParamValue(design, absoluteIndex);
}

int HapGetParamFlags(HapDesign* design, int absoluteIndex)
{
    return withDesign<int>(design, 0, [&](LoadedDesign& d) {
        const ParameterDef* p = paramAt(d, absoluteIndex);
        if (!p)
            return 0;
        // Bit 0 means readable and bit 1 writable, each set unless the access is solely the
        // opposite one. Read gives 1, Write gives 2 and any other access gives 3, which leaves 0
        // for an unknown index.
        return (p->access != Access::Write ? 1 : 0) | (p->access != Access::Read ? 2 : 0);
    });
}

/* ---- DMA channels and cameras ---- */

int HapGetNrOfDmas(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return int(d.doc().dmas.size()); });
}

int HapGetDmaChannel(HapDesign* design, int process, int n)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        // The counter moves only on channels of the wanted process, because the process test comes
        // first in the condition. With channels in processes 0, 1, 1, process 1 and n = 1 reach
        // the third entry. A negative n never matches.
        int seen = 0;
        for (const DmaDef& dma : d.doc().dmas)
            if (int(dma.process) == process && seen++ == n)
                return int(dma.index);
        return kNotFound;
    });
}

int HapGetDmaModuleNr(HapDesign* design, int dmaChannel)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        return inRange(dmaChannel, d.doc().dmas.size()) ? int(d.doc().dmas[size_t(dmaChannel)].module) : kNotFound;
    });
}

// Geometry and format answer with the channel's current frame settings.
int HapGetDmaWidth(HapDesign* design, int dmaChannel)
{
    // The width can differ from the one in the DMA definition, since parameters with a frame role
    // override it.
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        return inRange(dmaChannel, d.doc().dmas.size()) ? int(frameOf(d, dmaChannel).width) : kNotFound;
    });
}

int HapGetDmaHeight(HapDesign* design, int dmaChannel)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        return inRange(dmaChannel, d.doc().dmas.size()) ? int(frameOf(d, dmaChannel).height) : kNotFound;
    });
}

int HapGetDmaFormat(HapDesign* design, int dmaChannel)
{
    // The number of components: 1 gray, 3 RGB.
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        return inRange(dmaChannel, d.doc().dmas.size()) ? int(frameOf(d, dmaChannel).components) : kNotFound;
    });
}

int HapGetDmaBitWidth(HapDesign* design, int dmaChannel)
{
    // Bits per pixel, all components together.
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        if (!inRange(dmaChannel, d.doc().dmas.size()))
            return kNotFound;
        // Both factors come from one snapshot, so they belong together even if a parameter changes
        // meanwhile. RGB with 8 bits per component gives 24.
        const FrameValues f = frameOf(d, dmaChannel);
        return int(f.bitsPerComponent * f.components);
    });
}

int HapGetNrOfCams(HapDesign* design)
{
    // Counts the ports of the design, whether or not a DMA channel uses them. Adding up
    // HapGetNrOfCamsPerProcess can give another number, as a port may serve no process or several.
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return int(d.doc().ports); });
}

int HapGetNrOfCamsPerProcess(HapDesign* design, int process)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        return inRange(process, d.doc().processes.size()) ? int(camChannelsOfProcess(d.doc(), process).size())
                                                          : kNotFound;
    });
}

int HapGetCamChannelPerProcess(HapDesign* design, int process, int n)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        // An unknown process needs no check of its own: its list is empty, so any n gives
        // kNotFound.
        const auto cams = camChannelsOfProcess(d.doc(), process);
        return inRange(n, cams.size()) ? int(cams[size_t(n)]) : kNotFound;
    });
}

int HapGetCamChannel(HapDesign* design, int n)
{
    // Camera channels are numbered like the ports, from 0, so a valid n is its own answer. With 4
    // ports, 0 to 3 are accepted.
    return withDesign<int>(design, kInvalidHandle,
                           [&](LoadedDesign& d) { return inRange(n, d.doc().ports) ? n : kNotFound; });
}

int HapGetNrOfDestinations(HapDesign* design, int dmaChannel)
{
    // Every simulated channel writes into one buffer list.
    return withDesign<int>(design, kInvalidHandle,
                           [&](LoadedDesign& d) { return inRange(dmaChannel, d.doc().dmas.size()) ? 1 : kNotFound; });
}

}  // extern "C"
