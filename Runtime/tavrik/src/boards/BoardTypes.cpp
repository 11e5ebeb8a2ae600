/*
 * Answers questions about board types from one constant table: names, applet folder and FPGA
 * device by type, and the type by name. Forward lookups find a row by its type and return pointers
 * to string literals, so callers must not free them. Name lookups compare whole type values,
 * whereas folder and FPGA lookups drop the upper 16 bits first. Reverse lookups share one template
 * that scans a chosen name column, and the main names are tried before the alternative ones. The
 * table never changes, so no call depends on an earlier one.
 */
#include "BoardTypes.h"

#include <cstring>

namespace quon::runtime {
namespace {

// One board type with its main and alternative names. Any text may be null, and the alternative
// fields are independent of each other: 2648 has an alternative full name and folder but no
// alternative short name.
struct BoardRow {
    int32_t type;
    const char* fullName;
    const char* shortName;
    // Not unique: 1873 and 29969 both use "OV-CL-M-SHARED", so a folder cannot be turned back into
    // a single type.
    const char* appletFolder;
    const char* alternativeFullName;
    const char* alternativeShortName;
    const char* alternativeFolder;
    // Null for most rows; the lookup passes that null on and does not substitute a text.
    const char* fpgaDevice;
};

// Types 2627, 2881, 2882, 3137 and 3138 are known only by their alternative
// names; 3137 to 3140 have no applet folder of their own. Boards sharing a
// folder share their applets.
constexpr BoardRow boardRows[] = {
    {1872, "quon Orvia CL Base", "OV-CL-B", "OV-CL-B-PCI", nullptr, nullptr, nullptr, nullptr},
    {1873, "quon Orvia CL Medium", "OV-CL-M", "OV-CL-M-SHARED", nullptr, nullptr, nullptr, nullptr},
    {1874, "quon Orvia CL-F", "OV-CL-F", "OV-CL-F", nullptr, nullptr, nullptr, nullptr},
    {1875, "quon Orvia CL-MD", "OV-CL-MD", "OV-CL-MD", nullptr, nullptr, nullptr, nullptr},
    {1876, "quon Orvia CL Full Dual", "OV-CL-FD", "OV-CL-FD-SHARED", nullptr, nullptr, nullptr, nullptr},
    {1877, "quon Orvia LVDS", "OV-LVDS", "OV-LVDS", nullptr, nullptr, nullptr, nullptr},
    {1878, "quon Orvia CL-BX", "OV-CL-BX", "OV-CL-BX", nullptr, nullptr, nullptr, nullptr},
    {1879, "quon Orvia CL-MX", "OV-CL-MX", "OV-CL-MX", nullptr, nullptr, nullptr, nullptr},
    {1880, "quon Orvia CL-FX", "OV-CL-FX", "OV-CL-FX", nullptr, nullptr, nullptr, nullptr},
    {1881, "quon Orvia CL FXP", "OV-CL-FXP", "OV-CL-FXP-SHARED", nullptr, nullptr, nullptr, nullptr},
    {2624, "quon Tessa CL", "TS-CL", "TS-CL", "quon Tessa CL Classic", "TSC-CL", "TSC-CL", nullptr},
    {2625, "quon Tessa CL Dual", "TS-CL-D", "TS-CL-D", "quon Tessa CL Dual Classic", "TSC-CL-D", "TSC-CL-D", "3s1600e"},
    {2626, "quon Tessa GigE", "TS-GBE", "TS-GBE", nullptr, nullptr, nullptr, nullptr},
    {2627, nullptr, nullptr, nullptr, "quon Tessa LVDS", "TS-LVDS", "TS-LVDS", nullptr},
    {2628, "quon Tessa CL Full", "TS-CL-F", "TS-CL-F", "quon Tessa CL Full Classic", "TSC-CL-F", "TSC-CL-F", "3s4000"},
    {2629, "quon Tessa CXP", "TS-CXP", "TS-CXP", nullptr, nullptr, nullptr, nullptr},
    {2641, "quon Tessa4 CL-B", "T4-CL-B", "T4-CL-B", nullptr, nullptr, nullptr, nullptr},
    {2642, "quon Tessa4 CL-M", "T4-CL-M", "T4-CL-M", nullptr, nullptr, nullptr, nullptr},
    {2643, "quon Tessa4 CL-F", "T4-CL-F", "T4-CL-F", nullptr, nullptr, nullptr, nullptr},
    {2644, "quon Tessa4 CL-D", "T4-CL-D", "T4-CL-D", nullptr, nullptr, nullptr, nullptr},
    {2645, "quon Tessa4 GBE-2", "T4-GBE-2", "T4-GBE-2", nullptr, nullptr, nullptr, nullptr},
    {2646, "quon Tessa4 GBE-4", "T4-GBE-4", "T4-GBE-4", nullptr, nullptr, nullptr, nullptr},
    {2647, "quon Tessa4 CXP-1", "T4-CXP-1", "T4-CXP-1", nullptr, nullptr, nullptr, nullptr},
    {2648, "quon Tessa4 CXP-2", "T4-CXP-2", "T4-CXP-2", "quon Tessa4 CoaXPress Dual", nullptr, "T4-CXP2", nullptr},
    {2649, "quon Tessa4 CXP-4", "T4-CXP-4", "T4-CXP-4", nullptr, nullptr, nullptr, nullptr},
    {2650, "quon Tessa4 LVDS", "T4-LVDS", "T4-LVDS", nullptr, nullptr, nullptr, nullptr},
    {2657, "quon Tessa4 CLHS-1", "T4-CLHS-1", "T4-CLHS-1", nullptr, nullptr, nullptr, nullptr},
    {2658, "quon Tessa4 CLHS-2", "T4-CLHS-2", "T4-CLHS-2", nullptr, nullptr, nullptr, nullptr},
    {2660, "quon Tessa4 CXP-4D", "T4-CXP-4D", "T4-CXP-4D", nullptr, nullptr, nullptr, nullptr},
    {2661, "quon Tessa4 CL-FD", "T4-CL-FD", "T4-CL-FD", nullptr, nullptr, nullptr, nullptr},
    {2662, "quon Tessa4 GBE-1", "T4-GBE-1", "T4-GBE-1", nullptr, nullptr, nullptr, nullptr},
    {2663, "quon Tessa4 CXP-1D", "T4-CXP-1D", "T4-CXP-1D", nullptr, nullptr, nullptr, nullptr},
    {2881, nullptr, nullptr, nullptr, "quon TB12 Camera Link Legacy", "TBL-CL", "TBL-CL", "3s1600e"},
    {2882, nullptr, nullptr, nullptr, "quon TB12 LVDS Legacy", nullptr, "TBL-LVDS", "3s1600e"},
    {2896, "quon TB12 CL-B", "TB12-CL-B", "TB12-SHARED", nullptr, nullptr, nullptr, nullptr},
    {2897, "quon TB12 CL-F", "TB12-CL-F", "TB12-CL-F", nullptr, nullptr, nullptr, nullptr},
    {2898, "quon TB12 CL-FD", "TB12-CL-FD", "TB12-CL-FD", nullptr, nullptr, nullptr, nullptr},
    {2899, "quon TB12 GBE-4", "TB12-GBE-4", "TB12-GBE-4", nullptr, nullptr, nullptr, nullptr},
    {2911, "quon TB12 CXP-4", "TB12-CXP-4", "TB12-CXP-4", nullptr, nullptr, nullptr, nullptr},
    {2913, "quon TB12 CLHS-2", "TB12-CLHS-2", "TB12-CLHS-2", nullptr, nullptr, nullptr, nullptr},
    {2915, "quon TB12 CoaXPress Quad Link 1 Applet", "TB12-QL-1A", "TB12-QL-1A", nullptr, nullptr, nullptr, nullptr},
    {2920, "quon TB12 CXP-2", "TB12-CXP-2", "TB12-CXP-2", nullptr, nullptr, nullptr, nullptr},
    {3137, nullptr, nullptr, nullptr, "quon Marin CL", "MR-CL", nullptr, nullptr},
    {3138, nullptr, nullptr, nullptr, "quon Marin CXP", "MR-CXP", nullptr, nullptr},
    {3139, "quon Marin GigE", "MR-GBE", nullptr, nullptr, nullptr, nullptr, nullptr},
    {3140, "quon Marin CLHS", "MR-CLHS", nullptr, nullptr, nullptr, nullptr, nullptr},
    {3650, "quon Marin-X CXP-4", "MX-CXP-4", "MX-CXP-4", nullptr, nullptr, nullptr, nullptr},
    {3652, "quon Marin-X CL", "MX-CL", "MX-CL", "quon Marin-X Camera Link", "MXA-CL", "MXA-CL", "3s4000"},
    {29968, "quon Orvia CL Base", "OV-CL-B", "OV-CL-B", nullptr, nullptr, nullptr, nullptr},
    {29969, "quon Orvia-e CL Medium", "OVe-CL-M", "OV-CL-M-SHARED", nullptr, nullptr, nullptr, nullptr},
    {30016, "quon Orvia-e CL Full", "OVe-CL-F", "OVe-CL-F", nullptr, nullptr, nullptr, nullptr},
    {30017, "quon Orvia-e CL Full Dual", "OVe-CL-FD", "OV-CL-FD-SHARED", nullptr, nullptr, nullptr, nullptr},
    {30097, "quon Orvia-e CL FXP", "OVe-CL-FXP", "OV-CL-FXP-SHARED", nullptr, nullptr, nullptr, nullptr},
    {46336, "quon Kestrel CXP-12 Quad", "KS-CXP12-4", "TB12-SHARED", nullptr, nullptr, nullptr, nullptr},
    {46337, "quon Kestrel CXP-12 Dual", "KS-CXP12-2", "TB12-SHARED", nullptr, nullptr, nullptr, nullptr},
};

// Scans for an exact type and returns null if there is none. The types in the table are unique, so
// row order does not matter here, though it does for reverseLookup.
const BoardRow* findRow(int32_t type)
{
    for (const BoardRow& row : boardRows)
        if (row.type == type)
            return &row;
    return nullptr;
}

// The folder and FPGA lookups take only the low 16 bits of the type.
const BoardRow* findRowLow16(int32_t type) { return findRow(static_cast<int32_t>(static_cast<uint32_t>(type) & 0xFFFFu)); }

// Types that carry only their alternative names.
bool namedByAlternative(int32_t type)
{
    // The main names of these rows are null, so without this test getBoardFullName would answer
    // "unknown board" for them. A new row that has alternative names alone must be added here as
    // well.
    return type == 2627 || type == 2881 || type == 2882 || type == 3137 || type == 3138;
}

// 3137 and 3138 are left out because their alternative folder is null too. They take the normal
// path in getBoardAppletFolder and get "unknown" instead of a null pointer.
bool foldedByAlternative(int32_t type) { return type == 2627 || type == 2881 || type == 2882; }

// Finds the type whose chosen text equals the name exactly, including case. The field callable
// picks the column and may return null to hide a row. If several rows match, the preferred type
// wins wherever it stands, otherwise the first row in the table. For "quon Orvia CL Base", 1872 is
// noted first, the scan goes on, and 29968 is returned when it is the preferred type.
template <typename Field>
int32_t reverseLookup(const char* name, Field field, int32_t preferredForShared)
{
    if (!name)
        return unknownBoardType;
    int32_t found = unknownBoardType;
    for (const BoardRow& row : boardRows) {
        const char* text = field(row);
        // Many columns are null in many rows, and strcmp must not be given a null pointer.
        if (text && std::strcmp(text, name) == 0) {
            if (row.type == preferredForShared)
                return row.type;
            // Keeps the first match while the scan continues, since the preferred row may come
            // later.
            if (found == unknownBoardType)
                found = row.type;
        }
    }
    return found;
}

}  // namespace

// Null means either that the type has no row or that the row has no alternative name; the caller
// cannot tell the two apart.
const char* getBoardAlternativeFullName(int32_t type)
{
    const BoardRow* row = findRow(type);
    return row ? row->alternativeFullName : nullptr;
}

const char* getBoardAlternativeShortName(int32_t type)
{
    const BoardRow* row = findRow(type);
    return row ? row->alternativeShortName : nullptr;
}

// Upper bits are ignored, so 0x10A40 is treated as 0xA40, which is 2624, and gives "TSC-CL".
const char* getBoardAlternativeFolder(int32_t type)
{
    const BoardRow* row = findRowLow16(type);
    return row ? row->alternativeFolder : nullptr;
}

const char* getBoardFpgaDevice(int32_t type)
{
    const BoardRow* row = findRowLow16(type);
    return row ? row->fpgaDevice : nullptr;
}

// Does not return null with the present table: each type sent to the alternative names has a full
// one, and the rest fall back to a fixed text. The type is not masked, so 0x10A40 is an unknown
// board here even though its folder is found.
const char* getBoardFullName(int32_t type)
{
    if (namedByAlternative(type))
        return getBoardAlternativeFullName(type);
    const BoardRow* row = findRow(type);
    return row && row->fullName ? row->fullName : "unknown board";
}

// Can return null, unlike the full name: 2882 is sent to the alternative names and has no short
// one there. Check the result before building a string from it.
const char* getBoardShortName(int32_t type)
{
    if (namedByAlternative(type))
        return getBoardAlternativeShortName(type);
    const BoardRow* row = findRow(type);
    return row && row->shortName ? row->shortName : "unknown";
}

// Returns "unknown" when there is no row or no folder, as for 3139, so the result can be used in a
// path without a null check.
const char* getBoardAppletFolder(int32_t type)
{
    // The cast to unsigned makes the masking well defined for negative types: -1 becomes 65535,
    // which has no row.
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(type) & 0xFFFFu);
    // Tests the masked value, so 2627 with upper bits set still gets "TS-LVDS".
    if (foldedByAlternative(low))
        return getBoardAlternativeFolder(low);
    const BoardRow* row = findRow(low);
    return row && row->appletFolder ? row->appletFolder : "unknown";
}

int32_t boardTypeFromAlternativeFullName(const char* name)
{
    // No row has type 0, so passing it means no preference and the first matching row wins.
    return reverseLookup(name, [](const BoardRow& r) { return r.alternativeFullName; }, 0);
}

int32_t boardTypeFromAlternativeShortName(const char* name)
{
    return reverseLookup(name, [](const BoardRow& r) { return r.alternativeShortName; }, 0);
}

int32_t boardTypeFromFullName(const char* name)
{
    // 1872 and 29968 share a name; the newer board answers for it.
    int32_t type = reverseLookup(name, [](const BoardRow& r) { return r.fullName; }, 29968);
    // The alternative names are tried only after the main ones fail: "quon Tessa LVDS" has no main
    // entry and is found as 2627 in this second step.
    return type != unknownBoardType ? type : boardTypeFromAlternativeFullName(name);
}

// Not a full inverse of getBoardShortName: 1873 gives "OV-CL-M", but that name leads back to
// unknownBoardType. The full names of these boards are still accepted by boardTypeFromFullName.
int32_t boardTypeFromShortName(const char* name)
{
    // The model names of the older boards 1873, 1876 and 1881 are not accepted.
    int32_t type = reverseLookup(
        name,
        [](const BoardRow& r) -> const char* {
            // Null makes reverseLookup pass over the row. These three have no alternative short
            // name either, so the fallback below does not bring them back.
            return r.type == 1873 || r.type == 1876 || r.type == 1881 ? nullptr : r.shortName;
        },
        29968);
    // "TBL-CL" is resolved here, as 2881, because that row has no main short name.
    return type != unknownBoardType ? type : boardTypeFromAlternativeShortName(name);
}

}  // namespace quon::runtime
