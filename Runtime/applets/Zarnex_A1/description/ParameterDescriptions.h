#pragma once
// What the applet tells about each of its parameters: category, kind, access,
// limits, unit, texts and flags, as constant tables in tree order. The
// description tree and the set handlers' enumeration checks read them.
#include "EnumEntryTable.h"

#include "quon_parameter_info.h"

#include <cstdint>
#include <span>

namespace quon::applet::zarnex {

// Categories in creation order; a parent always comes before its children.
enum class Category : uint8_t {
    CoaXPress,
    Roi,
    Trigger,
    TriggerInput,
    External,
    SoftwareTrigger,
    InputStatistics,
    Sequencer,
    Queue,
    PulseFormGenerator0,
    PulseFormGenerator1,
    PulseFormGenerator2,
    PulseFormGenerator3,
    CameraOutSignalMapping,
    DigitalOutput,
    OutputStatistics,
    Overflow,
    OutputFormat,
    CameraSimulator,
    Miscellaneous,
    Debug,
    DebugInput,
    DebugOutput,
    GenTL,
    TopLevel,  // the parent of the top-level categories
};

struct CategoryDescription {
    Category parent;
    const char* displayName;
    const char* name;
    uint32_t tier;
    const char* featureName;       // null where none
    const char* shortDescription;  // null where none
    const char* description;       // null where none
};

// Limits by kind: the integer triple for UInt32 and UInt64, the double triple
// for Double and DoubleField (with its element count), the entry run for an
// enumeration, the default text for a string.
struct ParameterLimits {
    uint64_t intMinimum = 0, intMaximum = 0, intIncrement = 0;
    double minimum = 0, maximum = 0, increment = 0;
    uint32_t elementCount = 0;
    EnumEntryRun entries{};
    const char* defaultText = nullptr;
};

enum ParameterFlag : uint8_t {
    kStoredInConfig = 1,  // written to the port section of configuration files
    kActionCommand = 2,   // a write performs an action
    kBusyReport = 4,      // tells whether an action is still running
};

struct ParameterDescription {
    Category category;
    const char* name;
    int32_t id;
    ParameterInfoKind kind;
    const char* displayName;
    uint32_t access;
    uint32_t attribute1;
    uint32_t tier;
    ParameterLimits limits;
    const char* unit;
    const char* featureName;  // null where none
    uint8_t flags;
    const char* shortDescription;  // null where none
    const char* description;
};

std::span<const CategoryDescription> categoryDescriptions();
std::span<const ParameterDescription> parameterDescriptions();
const ParameterDescription* findParameterDescription(int32_t id);

}  // namespace quon::applet::zarnex
