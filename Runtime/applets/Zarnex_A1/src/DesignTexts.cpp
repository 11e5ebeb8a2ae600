// Design texts and ids by path through the runtime on the lower handle.
#include "DesignTexts.h"

#include "ZuOmWrapperImpl.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

namespace zarnex {

std::optional<std::string> readDesignText(const ZuOmWrapperImpl& applet, int32_t id, int32_t* refusal)
{
    // Set before the first exit, so an id of 0 or less also reports a code. It stays set after a
    // successful read, so callers look at it only when no text comes back.
    if (refusal)
        *refusal = ZU_ERR_INTERNAL_2;
    if (id <= 0)
        return std::nullopt;
    char* text = nullptr;
    const int32_t result = applet.getLowerParameter(id, &text, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR);
    if (result != 0 && refusal)
        *refusal = result;
    if (result != 0 || !text)
        return std::nullopt;
    // Copied before the runtime's string is given back on the next line; text must not be used
    // after that.
    std::string value(text);
    applet.freeLowerParameterString(id, text, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR);
    return value;
}

DesignTextSource designTexts(const ZuOmWrapperImpl& applet, int32_t* refused)
{
    // The returned function keeps a reference to applet and the bare refused pointer, so both must
    // outlive it.
    return [&applet, refused](const std::string& path) {
        const int32_t id = applet.getOmIdByName(path.c_str());
        int32_t refusal = 0;
        std::optional<std::string> text = readDesignText(applet, id, &refusal);
        // A path without an id, or a read ending in ZU_ERR_INTERNAL_2, counts as an absent text
        // and leaves refused alone.
        if (!text && id > 0 && refusal != ZU_ERR_INTERNAL_2 && refused && *refused == 0)
            *refused = refusal;
        return text;
    };
}

DesignIdLookup designIds(const ZuOmWrapperImpl& applet)
{
    return [&applet](const std::string& path) { return applet.getOmIdByName(path.c_str()); };
}

}  // namespace zarnex
