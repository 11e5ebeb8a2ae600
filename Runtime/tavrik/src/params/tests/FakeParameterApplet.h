#pragma once
// An applet made of plain functions, bound into a handle record by the test:
// a few parameters of every kind with a parameter tree, the directory
// entries and string hand-out. Each entry can be left out to exercise the
// runtime's fallbacks. Single-threaded test use only.
#include <quon_parameter_info.h>
#include <tavrik5_handle.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fakeapplet {

enum Id : int32_t {
    Width = 100,       // kind 1, uint32
    Offset = 101,      // kind 12, int64
    Gain = 102,        // kind 6, double
    Label = 103,       // kind 5, text
    Mode = 104,        // kind 3, enumeration {1 "A", 2 "BC"}
    Counter = 105,     // kind 9, uint64
    Shift = 106,       // kind 11, int32
    Lut = 107,         // kind 7, field of 16 uint32
    LongText = 108,    // kind 5, a text as long as asked
    TreeOnly = 109,    // kind 1, in the tree but unknown to the name entry
    Duplicate = 200,   // twice in the tree: below a category and at top level
};

struct State {
    uint32_t width = 640;
    int64_t offset = -5;
    double gain = 1.5;
    std::string label = "hello";
    int32_t mode = 2;
    uint64_t counter = 0x1122334455667788ull;
    int32_t shift = -3;
    std::string longText;
    int32_t lastError = 0;
    int32_t infoCalls = 0;
    int32_t freeCalls = 0;
    std::string xml = "<RegisterDescription/>";
};

State& state();
void reset();

// Every entry bound, or all entries but the ones named.
enum Entries : uint32_t {
    Typed = 1u << 0,       // Zu_getParameterWithType / Zu_setParameterWithType
    Untyped = 1u << 1,     // Zu_getParameter / Zu_setParameter
    FreeString = 1u << 2,  // Zu_freeParameterStringWithType
    Directory = 1u << 3,   // count, id, name, id by name
    Info = 1u << 4,        // Zu_getParameterInfo
    Xml = 1u << 5,
    ErrorNumber = 1u << 6,
    All = 0x7F
};
void bind(Zu_Struct_s& handle, uint32_t entries = All);

// The tree of channel 0 (and 1): a category "Image" with the parameters, a
// category "Nested" with a sub-category, and a top-level chain.
const ParameterInfoNode* tree();

}  // namespace fakeapplet
