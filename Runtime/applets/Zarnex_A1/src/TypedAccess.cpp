// Typed reads and writes of the applet: design parameters (ids above
// 2000000), design registers (above 1000000, with direct register access) and
// the applet's own parameters; strings handed out and taken back; names, ids
// and events by the tables of start-up.
#include "DescriptionNodes.h"
#include "ZuOmWrapperImpl.h"

#include <outside/modrun.h>
#include <outside/quon_hw.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <cstring>

namespace zarnex {
namespace {

// Sends typed reads and writes by their id to a design parameter, a board register or the applet's
// own parameters. typedAccess does this under the parameter lock, turns error codes thrown on the
// applet's own route into results and records the outcome as last error. Strings handed out are
// remembered by address until they are freed under the same lock. The look-ups by name, index and
// event mask do not take that lock and rely on tables that are already filled.
constexpr int32_t designIdBase = 2000000;
constexpr int32_t registerIdBase = 1000000;

bool fourBytes(int32_t type)
{
    return type == ZU_PARAM_TYPE_INT32_T || type == ZU_PARAM_TYPE_UINT32_T || type == ZU_PARAM_TYPE_SIZE_T;
}

bool eightBytes(int32_t type) { return type == ZU_PARAM_TYPE_INT64_T || type == ZU_PARAM_TYPE_UINT64_T; }

// Ids the runtime answers itself from the lower handle's state.
bool isRuntimeAnsweredId(int32_t id)
{
    switch (id) {
    case 601: case 3050: case 3060: case 3070: case 3080: case 3090: case 5210: return true;
    default: return false;
    }
}

}  // namespace

ZuOmWrapperImpl::Route ZuOmWrapperImpl::routeOf(int32_t id) const
{
    // The design range is tested first because its ids also lie above the register base. Both
    // comparisons are strict: 2000005 is design parameter 5, and 1000005 is register 5 only while
    // register access is enabled; otherwise it is treated as one of the applet's own ids.
    if (id > designIdBase)
        return Route::Design;
    if (id > registerIdBase && registerAccessEnabled())
        return Route::Register;
    return Route::Sdk;
}

// Only the design parameters chosen for direct access are reachable, and only
// the registers the design has.
bool ZuOmWrapperImpl::isDirectDesignId(int32_t id) const { return domaOmIds_.count(id - designIdBase) != 0; }
bool ZuOmWrapperImpl::isDesignRegister(int32_t number) const { return designRegisters_.count(number) != 0; }

int32_t ZuOmWrapperImpl::readRegister(int32_t number, void* value, int32_t type)
{
    // A number the design does not list is refused before the board is touched.
    if (!isDesignRegister(number))
        return ZU_ERR_INVALID_PARAMETER;
    const int width = modrunRegisterWidth(getDesignHandle(), number);
    // Never more bytes than the caller's type holds: a wide register needs an 8-byte type.
    if (!(eightBytes(type) || (fourBytes(type) && width <= 32)))
        return ZU_ERR_INVALID_TYPE;
    uint64_t word = 0;
    const int result = quonHwReadRegister(getBoardHandle(), number, &word);
    // On a failed read the caller's buffer stays as it was.
    if (result != 0)
        return result;
    if (eightBytes(type))
        std::memcpy(value, &word, sizeof word);
    else {
        // Taking the low half by value does not depend on byte order, and nothing is lost because
        // the width test let only registers of up to 32 bits through for a 4-byte type.
        const uint32_t low = static_cast<uint32_t>(word);
        std::memcpy(value, &low, sizeof low);
    }
    return 0;
}

int32_t ZuOmWrapperImpl::writeRegister(int32_t number, const void* value, int32_t type)
{
    if (!isDesignRegister(number))
        return ZU_ERR_INVALID_PARAMETER;
    // A register the design gives software only to read is not written.
    if (!nodeAllowsWrite(*this, registerIdBase + number))
        return ZU_ERR_NOT_AVAILABLE;
    if (!fourBytes(type) && !eightBytes(type))
        return ZU_ERR_INVALID_TYPE;
    const int width = modrunRegisterWidth(getDesignHandle(), number);
    uint32_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, value, sizeof low);
    // The high word stays 0 unless both the type and the register are wider than 32 bits; a 4-byte
    // type must not be read past its end. On a little-endian host 0x0000000100000002 splits into
    // low 2 and high 1.
    if (eightBytes(type) && width > 32)
        std::memcpy(&high, static_cast<const char*>(value) + sizeof low, sizeof high);
    return quonHwWriteRegister(getBoardHandle(), number, low, high);
}

// One typed access under the parameter lock, by the route of its id; the
// result is also the applet's last error.
template <typename DesignAccess, typename RegisterAccess, typename SdkAccess>
int32_t ZuOmWrapperImpl::typedAccess(int32_t id, const void* value, DesignAccess design, RegisterAccess reg,
                                     SdkAccess sdk)
{
    if (!value)
        return setLastError(ZU_ERR_INVALID_PARAMETER);
    // The mutex is recursive, so a further access made on the same thread from inside this one
    // does not deadlock.
    std::lock_guard<std::recursive_mutex> lock(parameterLock_);
    int32_t result = 0;
    switch (routeOf(id)) {
    case Route::Design:
        // An id outside the chosen set fails here without a call to the lower layer.
        result = isDirectDesignId(id) ? design(id - designIdBase) : ZU_ERR_INVALID_PARAMETER;
        break;
    case Route::Register:
        result = reg(id - registerIdBase);
        break;
    case Route::Sdk:
        // Only this route reports errors by throwing; the other two return codes. An exception
        // that is not an int32_t passes on to the caller, with the lock released by the guard.
        try {
            sdk();
        } catch (int32_t code) {
            result = code;
        }
        break;
    }
    return setLastError(result);
}

int32_t ZuOmWrapperImpl::getParameterWithType(int32_t id, void* value, uint32_t dmaIndex, int32_t type)
{
    // Exactly one of the three lambdas runs once the pointer and id are accepted. The register
    // route has no use for the DMA index.
    return typedAccess(
        id, value, [&](int32_t omId) { return getLowerParameter(omId, value, dmaIndex, type); },
        [&](int32_t number) { return readRegister(number, value, type); },
        [&] { getSdkParameter(id, value, dmaIndex, type); });
}

int32_t ZuOmWrapperImpl::setParameterWithType(int32_t id, const void* value, uint32_t dmaIndex, int32_t type)
{
    return typedAccess(
        id, value, [&](int32_t omId) { return setLowerParameter(omId, value, dmaIndex, type); },
        [&](int32_t number) { return writeRegister(number, value, type); },
        [&] { setSdkParameter(id, value, dmaIndex, type); });
}

int32_t ZuOmWrapperImpl::freeParameterStringWithType(int32_t id, char* text, uint32_t dmaIndex, int32_t type)
{
    // The same lock as the reads that fill the set of handed-out strings.
    std::lock_guard<std::recursive_mutex> lock(parameterLock_);
    if (routeOf(id) == Route::Design) {
        const int32_t result = isDirectDesignId(id) ? freeLowerParameterString(id - designIdBase, text, dmaIndex, type)
                                                    : ZU_ERR_INVALID_PARAMETER;
        return setLastError(result);
    }
    int32_t process = 0;
    try {
        // The look-up throws for an unknown index, and this method does not go through
        // typedAccess, so the code has to be caught here.
        process = lookupDmaIndex(dmaIndex);
    } catch (int32_t code) {
        return setLastError(code);
    }
    // Strings for these ids on process 0 belong to the lower layer, so they go back there and are
    // not looked for in the applet's own set.
    if (process == 0 && isRuntimeAnsweredId(id))
        return freeLowerParameterString(id, text, dmaIndex, type);
    // The search is by address, not by content. A pointer that is not in the set, such as one
    // already given back, never reaches delete[].
    const auto it = handedOutStrings_.find(text);
    if (it == handedOutStrings_.end())
        return setLastError(ZU_ERR_INVALID_PARAMETER);
    delete[] *it;
    handedOutStrings_.erase(it);
    return 0;
}

char* ZuOmWrapperImpl::handOutString(const std::string& text)
{
    // Must use the same limit as copyText, which writes length + 1 bytes into this allocation: a
    // text of 5 characters takes 6.
    const std::size_t length = std::min(text.size(), textLimit);
    auto* copy = new char[length + 1];
    copyText(text, copy);
    handedOutStrings_.insert(copy);
    return copy;
}

void ZuOmWrapperImpl::copyText(const std::string& text, void* buffer)
{
    // Longer text is cut at textLimit and the terminator is still written, so a buffer of
    // textLimit + 1 bytes is enough for any text.
    const std::size_t length = std::min(text.size(), textLimit);
    std::memcpy(buffer, text.data(), length);
    static_cast<char*>(buffer)[length] = '\0';
}

int32_t ZuOmWrapperImpl::lookupDmaIndex(uint32_t dmaIndex) const
{
    // A miss is thrown, unlike in the look-ups below, which return it; callers need a handler for
    // int32_t.
    const auto it = dmaProcessByIndex_.find(static_cast<int32_t>(dmaIndex));
    if (it == dmaProcessByIndex_.end())
        throw static_cast<int32_t>(ZU_ERR_INVALID_PARAMETER);
    return it->second;
}

int32_t ZuOmWrapperImpl::getParameterIdByName(const char* name)
{
    if (!name || !*name)
        return setLastError(ZU_ERR_INVALID_PARAMETER);
    const auto it = parameterIdsByName_.find(name);
    if (it == parameterIdsByName_.end())
        return setLastError(ZU_ERR_INVALID_PARAMETER);
    setLastError(0);
    return it->second;
}

const char* ZuOmWrapperImpl::getParameterName(int32_t index)
{
    const auto it = parameterNamesByIndex_.find(index);
    if (it == parameterNamesByIndex_.end()) {
        setLastError(ZU_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    setLastError(0);
    // The pointer refers to the text inside the table, so it is valid only while the entry exists
    // and must not be passed to freeParameterStringWithType.
    return it->second.c_str();
}

int32_t ZuOmWrapperImpl::getParameterId(int32_t index)
{
    // Goes from index to name and then from name to id, so an index means the same parameter here
    // as in getParameterName. A failure of either step gives the same error.
    const auto name = parameterNamesByIndex_.find(index);
    if (name == parameterNamesByIndex_.end())
        return setLastError(ZU_ERR_INVALID_PARAMETER);
    const auto id = parameterIdsByName_.find(name->second);
    if (id == parameterIdsByName_.end())
        return setLastError(ZU_ERR_INVALID_PARAMETER);
    setLastError(0);
    return id->second;
}

int32_t ZuOmWrapperImpl::getNrOfParameter() { return static_cast<int32_t>(parameterNamesByIndex_.size()); }

uint64_t ZuOmWrapperImpl::getEventMask(const char* name)
{
    // A null name is turned into a miss without searching. Since a miss returns 0, the last error
    // is what tells it apart from a real mask.
    const auto it = name ? eventMasksByName_.find(name) : eventMasksByName_.end();
    if (it == eventMasksByName_.end()) {
        setLastError(ZU_ERR_INVALID_PARAMETER);
        return 0;
    }
    setLastError(0);
    return it->second;
}

const char* ZuOmWrapperImpl::getEventName(uint64_t mask)
{
    // The mask must match an entry exactly; several event bits combined are found only if that
    // combination has its own entry.
    const auto it = eventNamesByMask_.find(mask);
    if (it == eventNamesByMask_.end()) {
        setLastError(ZU_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    setLastError(0);
    return it->second.c_str();
}

}  // namespace zarnex
