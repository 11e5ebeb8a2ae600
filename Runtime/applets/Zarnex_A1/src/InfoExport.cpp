// Info: what the runtime learns about the applet before and after it opens a
// grabber with it. Needs no handle; everything handed out is constant data
// of the library, except the handles of an open grabber.
#include "AppletExports.h"
#include "AppletIdentity.h"
#include "NeverDestroyed.h"
#include "OpenGrabbers.h"

#include <tavrik5_applet.h>
#include <tavrik5_errors.h>

#include <cstring>
#include <map>
#include <string>

namespace zarnex {
namespace {

constexpr const char* appletTypeText =
    "Lumvar with support of Raptide technology, CoaXPress Gray/Bayer/Color area scan camera with 1 port (12.5 Gbps) "
    "and supported transfer speed of CXP-1 (1.250 Gbps) to CXP-12 (12.500 Gbps).";
constexpr const char* categoryText = "Lumvar:Area";
constexpr const char* tagsText =
    "class=standard,family=acquisition,type=single,sensortype=area,color=rgb,interface=cxp,lag=1";

// Numeric values of the symbolic names that the applet's parameters take.
const std::map<std::string, int32_t>& enumerationValues()
{
    // Built on the first call and shared by later ones; C++ makes this initialisation thread-safe.
    // Different names may share a number, such as ZU_YES and ZU_GOOD, so the table only works from
    // name to number.
    static const quon::templates::NeverDestroyed<std::map<std::string, int32_t>> values{{
        {"ZU_YES", 1}, {"ZU_NO", 0}, {"ZU_GOOD", 1}, {"ZU_NO_POWER", 0},
        {"ZU_POCXP_STATE_BOOTING", 1}, {"ZU_POCXP_STATE_NOCABLE", 2}, {"ZU_POCXP_STATE_NOPOCXP", 4},
        {"ZU_POCXP_STATE_POCXPOK", 8}, {"ZU_POCXP_STATE_MIN_CURR", 16}, {"ZU_POCXP_STATE_MAX_CURR", 32},
        {"ZU_POCXP_STATE_LOW_VOLT", 64}, {"ZU_POCXP_STATE_OVER_VOLT", 128}, {"ZU_POCXP_STATE_ADC_CHIP_ERROR", 256},
        {"BayerGR8", 785}, {"BayerGR10", 786}, {"BayerGR12", 787}, {"BayerRG8", 801}, {"BayerRG10", 802},
        {"BayerRG12", 803}, {"BayerGB8", 817}, {"BayerGB10", 818}, {"BayerGB12", 819}, {"BayerBG8", 833},
        {"BayerBG10", 834}, {"BayerBG12", 835}, {"Mono8", 257}, {"Mono10", 258}, {"Mono12", 259},
        {"RGB8", 1025}, {"RGB10", 1026}, {"RGB12", 1027}, {"YUV422_8", 1569},
        {"ZU_STANDARD", 0}, {"ZU_RISING_EDGE_ONLY", 1}, {"ZU_ON", 1}, {"ZU_OFF", 0}, {"ZU_APPLY", 1},
        {"ZU_ENDOFLINE", 0}, {"ZU_ENDOFFRAME", 1},
        {"ZU_GRAY", 3}, {"ZU_GRAY10", 21}, {"ZU_GRAY12", 22}, {"ZU_GRAY16", 1}, {"ZU_COL24", 2}, {"ZU_COL30", 5},
        {"ZU_COL36", 7}, {"ZU_COL48", 6}, {"ZU_BAYERGR8", 12552}, {"ZU_BAYERGR10", 12560},
        {"ZU_BAYERGR12", 12562}, {"ZU_BAYERGR16", 12566}, {"ZU_BAYERRG8", 12808}, {"ZU_BAYERRG10", 12816},
        {"ZU_BAYERRG12", 12818}, {"ZU_BAYERRG16", 12822}, {"ZU_BAYERGB8", 13064}, {"ZU_BAYERGB10", 13072},
        {"ZU_BAYERGB12", 13074}, {"ZU_BAYERGB16", 13078}, {"ZU_BAYERBG8", 13320}, {"ZU_BAYERBG10", 13328},
        {"ZU_BAYERBG12", 13330}, {"ZU_BAYERBG16", 13334}, {"ZU_YUV422_8", 16904},
        {"ZU_LEFT_ALIGNED", 1}, {"ZU_RIGHT_ALIGNED", 0}, {"ZU_CUSTOM_BIT_SHIFT_MODE", 2},
        {"ZU_CAMPORT", 0}, {"ZU_CAMERASIMULATOR", 1}, {"ZU_HORIZONTAL", 1}, {"ZU_VERTICAL", 2},
        {"ZU_DIAGONAL", 3}, {"ZU_PIXEL_FREQUENCY", 0}, {"ZU_LINERATE", 1}, {"ZU_FRAMERATE", 2},
        {"SIMULATION_FREE_RUN", 0}, {"RISING_EDGE_TRIGGERS_LINE", 8}, {"RISING_EDGE_TRIGGERS_FRAME", 9},
        {"ATM_GENERATOR", 1}, {"ATM_EXTERNAL", 2}, {"ATM_SOFTWARE", 4}, {"TS_ACTIVE", 0}, {"TS_ASYNC_STOP", 1},
        {"TS_SYNC_STOP", 2},
        {"TRGINSRC_FRONT_GPI_0", 16}, {"TRGINSRC_FRONT_GPI_1", 17}, {"TRGINSRC_FRONT_GPI_2", 18},
        {"TRGINSRC_FRONT_GPI_3", 19}, {"LOW_ACTIVE", 1}, {"HIGH_ACTIVE", 0}, {"IS_BUSY", 1}, {"IS_NOT_BUSY", 0},
        {"VCC", 5}, {"GND", 4},
        {"CAM_A_PULSEGEN0", 50}, {"CAM_A_PULSEGEN1", 51}, {"CAM_A_PULSEGEN2", 52}, {"CAM_A_PULSEGEN3", 53},
        {"CAM_A_NOT_PULSEGEN0", 60}, {"CAM_A_NOT_PULSEGEN1", 61}, {"CAM_A_NOT_PULSEGEN2", 62},
        {"CAM_A_NOT_PULSEGEN3", 63}, {"BYPASS_FRONT_GPI_0", 30}, {"NOT_BYPASS_FRONT_GPI_0", 40},
        {"BYPASS_FRONT_GPI_1", 31}, {"NOT_BYPASS_FRONT_GPI_1", 41}, {"BYPASS_FRONT_GPI_2", 32},
        {"NOT_BYPASS_FRONT_GPI_2", 42}, {"BYPASS_FRONT_GPI_3", 33}, {"NOT_BYPASS_FRONT_GPI_3", 43},
        {"PULSEGEN0", 0}, {"PULSEGEN1", 1}, {"PULSEGEN2", 2}, {"PULSEGEN3", 3}, {"NOT_PULSEGEN0", 6},
        {"NOT_PULSEGEN1", 7}, {"NOT_PULSEGEN2", 8}, {"NOT_PULSEGEN3", 9},
    }};
    return *values;
}

// Both put overloads skip a null output, so a caller may ask for just one half of an answer, for
// instance only the size of the icon.
void put(int32_t* value, int32_t number)
{
    if (value)
        *value = number;
}

void put(const char** text, const void* data)
{
    if (text)
        *text = static_cast<const char*>(data);
}

// Handles are pointer-sized: the value output of these codes points to a
// pointer-sized word (see tavrik5_applet.h).
void putHandle(int32_t* value, const void* handle)
{
    // Copies the bytes of the pointer itself, not what it points to. On a 64-bit platform that is
    // eight bytes, so a plain int32_t variable behind value would be overrun. memcpy also avoids
    // assuming that the int32_t pointer is aligned for a pointer.
    if (value)
        std::memcpy(value, &handle, sizeof handle);
}

// For the grabber codes, text (when given) points to the applet object asked about.
const void* objectAskedAbout(const char** text)
{
    // Without text there is no object to name, and null is passed on to grabberHandles.
    if (!text)
        return nullptr;
    const void* object = nullptr;
    // Here text is an input: the word it points to is read as the object's address, and nothing is
    // written back through it.
    std::memcpy(&object, text, sizeof object);
    return object;
}

// 1 for index 0 (and flag 0 where asked), else -2070.
int32_t onlyFirst(bool valid, int32_t answer) { return valid ? answer : ZU_ERR_INVALID_PARAMETER; }

}  // namespace

// The meaning of the return value depends on the code: for some it is the answer itself, for
// others it is 0 and the answer goes out through value or text. The index and flag matter only for
// codes 0x1210 to 0x1260 and are ignored elsewhere. Text handed out is a pointer to library data,
// so the caller must not free it or use it after the library is unloaded.
int32_t appletInfo(int32_t type, uint32_t index, int32_t flag, int32_t* value, const char** text)
{
    switch (type) {
    case 0x350: return 1;
    case 0x410: return 0;
    // The length goes out through value and the bytes through text. A caller needs both, as the
    // data is a blob and should not be measured like a C string.
    case 0x411: {
        const EmbeddedBlob icon = appletIcon();
        put(value, static_cast<int32_t>(icon.size));
        put(text, icon.data);
        return 0;
    }
    case 0x412: {
        const EmbeddedBlob image = designImage();
        put(value, static_cast<int32_t>(image.size));
        put(text, image.data);
        return 0;
    }
    case 0x413: put(text, designId); return 0;
    case 0x414: put(text, bitstreamId); return 0;
    case 0x415: return 1;
    case 0x700: return 1;
    case 0x750: return 1;
    case 0x760: return 1;
    // A number returned directly; the readable forms of the version come from 0x1060 and 0x1070.
    case 0x800: return versionNumber;
    case 0x810: return 3;
    case 0x870: return 0;
    case 0x880: return boardType;
    case 0x890: return 0;
    case 0xA00: return 0;
    case 0xB00: return 1;
    case 0xC00: return 0;
    case 0xD00: return 0;
    case 0x1000: put(text, appletTypeText); return 0;
    case 0x1010: put(text, categoryText); return 0;
    case 0x1020: put(text, tagsText); return 0;
    // Text selects the grabber and value receives the handle, the reverse of the string codes,
    // where text is the output.
    case 0x1030: putHandle(value, grabberHandles(objectAskedAbout(text)).board); return 0;
    case 0x1040: putHandle(value, grabberHandles(objectAskedAbout(text)).design); return 0;
    case 0x1050: put(text, appletName); return 0;
    case 0x1060: put(text, versionText); return 0;
    case 0x1070: put(text, versionWithBuild); return 0;
    case 0x1100: {
        // For this code value is an input: it carries the address of a null-terminated name, hence
        // the cast. A null pointer has to be refused before the lookup, because building a
        // std::string key from it is undefined.
        const char* name = reinterpret_cast<const char*>(value);
        if (!name)
            return ZU_ERR_INVALID_PARAMETER;
        const auto& values = enumerationValues();
        const auto it = values.find(name);
        // The lookup is exact and case-sensitive. "BayerRG8" returns 801 and "ZU_NO" returns 0, so
        // zero is a valid result here; an unknown name is told apart by the error code.
        return it == values.end() ? ZU_ERR_INVALID_PARAMETER : it->second;
    }
    case 0x1200: return 1;
    case 0x1210: return onlyFirst(index == 0, 1);
    case 0x1220: return onlyFirst(index == 0, 1);
    // These two queries also require flag 0. Their valid answer is 0, so only the error code shows
    // that an index or flag was refused.
    case 0x1230: return onlyFirst(index == 0 && flag == 0, 0);
    case 0x1240: return onlyFirst(index == 0 && flag == 0, 0);
    case 0x1250: return onlyFirst(index == 0, 1);
    // Index 0 returns 9, while index 1 returns ZU_ERR_INVALID_PARAMETER.
    case 0x1260: return onlyFirst(index == 0, 9);
    // An unknown code gets a different error from a bad index, so a caller can tell an unsupported
    // query from a wrong argument.
    default: return ZU_ERR_NOT_IMPLEMENTED;
    }
}

}  // namespace zarnex

// C linkage keeps the exported name free of C++ mangling, so it can be looked up as plain "Info".
// The arguments pass through unchanged, including the pointers that some codes use as inputs.
extern "C" APPLET_EXPORT int32_t Info(int32_t type, uint32_t index, int32_t flag, int32_t* value, const char** text)
{
    return zarnex::appletInfo(type, index, flag, value, text);
}
