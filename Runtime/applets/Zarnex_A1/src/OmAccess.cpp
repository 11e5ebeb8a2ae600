// Design-parameter ids (resolved once at start-up) and the accessors that
// reach a design parameter by its slot.
#include "OmParameters.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_errors.h>

#include <string>

namespace zarnex {

void ZuOmWrapperImpl::resolveOmIds()
{
    for (std::size_t slot = 0; slot < omParameterCount; ++slot) {
        const char* path = omParameters[slot].path;
        const int32_t id = getOmIdByName(path);
        omIds_[slot] = id;
        if (id <= 0)
            logRecord(getLogger(), 4, std::string("cannot retrieve OM id for OM parameter: '") + path + "'");
    }
}

void ZuOmWrapperImpl::accessOm(int slot, void* value, uint32_t dmaIndex, int32_t type, bool throwOnError,
                               bool write)
{
    const bool known = slot >= 0 && static_cast<std::size_t>(slot) < omParameterCount;
    const auto needed = write ? OmAccess::Write : OmAccess::Read;
    if (!known || (static_cast<uint8_t>(omParameters[slot].access) & static_cast<uint8_t>(needed)) == 0) {
        // A handler asked for an accessor the design parameter does not have.
        logRecord(getLogger(), 5, "no " + std::string(write ? "write" : "read") + " accessor for OM slot "
                                      + std::to_string(slot));
        if (throwOnError)
            throw static_cast<int32_t>(ZU_ERR_INTERNAL_2);
        return;
    }
    if (!value) {
        if (throwOnError)
            throw static_cast<int32_t>(ZU_ERR_INVALID_PARAMETER);
        return;
    }
    const int32_t id = omIds_[slot];
    const int32_t result =
        write ? setLowerParameter(id, value, dmaIndex, type) : getLowerParameter(id, value, dmaIndex, type);
    if (result == 0)
        return;
    const auto failure = [&] {
        return std::string(write ? "Setting" : "Getting") + " OM parameter '" + omParameters[slot].path + "' (ID: " +
               std::to_string(id) + ") failed: result = " + std::to_string(result);
    };
    // A save's record names the value; otherwise level 4: the code goes up (or
    // the caller does without the value) and the runtime's export that answers
    // the failure writes the error record.
    if (gatheringThread_ == std::this_thread::get_id()) {
        gatherReadFailure_ = failure();
        gatherFailureCode_ = result;
    } else if (Logger& logger = getLogger(); logger.isEnabled(4)) {
        logRecord(logger, 4, failure());
    }
    if (throwOnError)
        throw result;
}

void ZuOmWrapperImpl::getOm(int slot, void* value, uint32_t dmaIndex, int32_t type, bool throwOnError)
{
    accessOm(slot, value, dmaIndex, type, throwOnError, false);
}

void ZuOmWrapperImpl::setOm(int slot, const void* value, uint32_t dmaIndex, int32_t type, bool throwOnError)
{
    // The runtime's write takes a const value; the common path only reads it.
    accessOm(slot, const_cast<void*>(value), dmaIndex, type, throwOnError, true);
}

}  // namespace zarnex
