/*
 * Sorts board type numbers into families by looking them up in constant tables and ranges, and
 * decides whether two bitstream ids name the same design. The comparison brings both ids into one
 * braced form first, so an id stored with braces matches the same id stored without. The functions
 * keep no state between calls.
 */
#include "hap/BoardClasses.h"

#include <algorithm>
#include <array>
#include <strings.h>

namespace quon::runtime::hap {

namespace {

constexpr std::array<int32_t, 23> shiftedTypes = {1873,  1876,  1881,  2896,  2903,  2904,  2905,  2910,
                                                 29968, 29969, 30016, 30017, 30097, 46336, 46337, 46448,
                                                 46449, 46464, 46465, 46480, 46481, 46560, 46561};
constexpr std::array<int32_t, 9> appletUuidTypes = {2657, 2658, 2660, 2661, 2662, 2663, 2913, 2915, 2920};
constexpr std::array<int32_t, 7> reconfigurableSingles = {2911, 29968, 29969, 30016, 30017, 30097, 46336};

template <typename Table>
bool contains(const Table& table, int32_t type)
{
    return std::find(table.begin(), table.end(), type) != table.end();
}

// The id in the 64-character form the comparison uses; empty when it does
// not fit (such an id matches nothing).
std::string bracedId(const char* id)
{
    constexpr size_t capacity = 63;
    std::string text = id;
    // The length test comes after the braces are added: a bare id of 61 characters grows to 63 and
    // still fits, one of 62 becomes empty.
    if (text.find('{') == std::string::npos)
        text = "{" + text + "}";
    return text.size() <= capacity ? text : std::string();
}

}  // namespace

bool isShiftedBoardType(int32_t type) { return contains(shiftedTypes, type); }

bool normaliseBoardType(int32_t type)
{
    // For instance 2899 passes by its range and 2911 by the table, while 2903 fails both.
    return (type >= 1872 && type <= 1881) || (type >= 2641 && type <= 2650) || (type >= 2896 && type <= 2899) ||
           type == 46337 || contains(reconfigurableSingles, type);
}

bool boardHasAppletUuid(int32_t type) { return contains(appletUuidTypes, type); }

int32_t shiftedBaseType(int32_t type)
{
    // The table also lists base types, which the mask leaves alone: 29968 is 0x7510 and gives
    // 0x751, that is 1873, while 1873 itself has no bit in 0xF000 and comes back unchanged.
    return isShiftedBoardType(type) && (type & 0xF000) ? (type >> 4) : type;
}

bool compareBitstreamIds(const char* boardId, const char* appletId, std::string& message)
{
    if (!boardId || !appletId) {
        message = std::string("FPGA design has no bitstream ID; Applet ID ") + (appletId ? appletId : "");
        return false;
    }
    if (!*appletId) {
        message = std::string("Applet has no bitstream ID; FPGA design ID ") + boardId;
        return false;
    }
    const std::string board = bracedId(boardId);
    const std::string applet = bracedId(appletId);
    // Two ids that are both too long would compare equal as empty strings, hence the tests before
    // the comparison.
    if (!board.empty() && !applet.empty() && strcasecmp(board.c_str(), applet.c_str()) == 0)
        return true;
    message = std::string("Applet and FPGA design bitstream IDs don't match; Applet ID ") + appletId + "; FPGA ID " +
              boardId;
    return false;
}

}  // namespace quon::runtime::hap
