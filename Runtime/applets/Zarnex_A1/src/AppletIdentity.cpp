#include "AppletIdentity.h"

#include <strings.h>

#include <cstddef>
#include <string>

// Defined by the sources the build generates from the installed design file
// and the icon.
extern const unsigned char zarnexDesignImage[];
extern const std::size_t zarnexDesignImageSize;
extern const unsigned char zarnexIcon[];
extern const std::size_t zarnexIconSize;

namespace zarnex {

EmbeddedBlob designImage() { return {zarnexDesignImage, zarnexDesignImageSize}; }
EmbeddedBlob appletIcon() { return {zarnexIcon, zarnexIconSize}; }

namespace {

std::string braced(const char* id)
{
    const std::string text = id;
    return text.find('{') == std::string::npos ? "{" + text + "}" : text;
}

}  // namespace

bool sameBitstreamId(const char* a, const char* b)
{
    if (!a || !b || !*b)
        return false;
    return ::strcasecmp(braced(a).c_str(), braced(b).c_str()) == 0;
}

}  // namespace zarnex
