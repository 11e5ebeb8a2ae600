#pragma once
// A camera's description is outside input. The engine builds its document
// from whatever its XML reader hands it and asserts (GLib criticals, broken
// references) on text that is not well-formed, so only a well-formed
// register description reaches it.
#include "DescriptionSize.h"
#include "ValueLinks.h"

#include <cstddef>
#include <cstdint>

namespace GenApi::engine {

// The longest name a node may have or a link may give. The engine hashes the
// name at every link it follows, so names of any length make every read as
// slow as they are long; cameras' names are under a hundred bytes.
constexpr size_t kLongestName = 1024;

// The longest formula (a Formula, FormulaTo, FormulaFrom or Expression)
// the loader takes.
constexpr size_t kLongestFormula = 65536;

// What reading a description may take. The engine parses the document again
// after this check and builds a node for each element it knows: its time and
// memory grow with the elements and the text it is handed (measured by
// DescriptionReadingCostTest), so bounding those bounds its reading too.
// A camera's description has tens of thousands of elements and a few MB.
struct DescriptionReadingLimits {
    size_t mostBytes = kMostDescriptionBytes;
    // Elements, attributes and pieces of text, a node counting kNodeParts,
    // an invalidator 3 and the attributes of a crowded tag more: a
    // description built like a real camera's has about 74 a feature (1,800
    // features: 133,000; 15,000 features: 1,110,000). A part takes the
    // engine and the loader about 1.3 us of CPU in a Debug build: a
    // description at this bound connects in about 2 s.
    uint64_t mostParts = 1500000;
    // Text and attribute values as the engine is handed them.
    uint64_t mostTextBytes = uint64_t{64} << 20;
    // A tag's attributes are checked against each other: work in the square
    // of their number. Camera descriptions give a tag a handful.
    uint32_t mostAttributesInTag = 256;
    // The check's own CPU time, on the calling thread.
    double mostCpuSeconds = 1.0;
};

// What the engine builds for a node (an element of the root or of a Group,
// an entry) against an element it keeps as a property: measured by
// DescriptionReadingCostTest.
constexpr uint64_t kNodeParts = 8;

// Throws GenICam::RuntimeException unless xml is well-formed XML whose root
// element is RegisterDescription, and GenICam::InvalidArgumentException when
// a node's name or a link's text is longer than kLongestName. Answers what the engine keeps where none of
// its accessors show it (the pOffset of a node's pIndex) and the elements it
// does not build. A description past limits is refused with a
// RuntimeException saying which; the check stops there.
UnseenInDocument RequireRegisterDescription(const char* xml, size_t length,
                                            const DescriptionReadingLimits& limits = DescriptionReadingLimits{});

}  // namespace GenApi::engine
