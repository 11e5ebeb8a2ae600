/*
 * Compares two byte strings by folding only A to Z and returning the first difference.
 */
#include "applet/CompareNoCase.h"

namespace quon::runtime {

namespace {
unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
}  // namespace

int compareNoCase(const char* first, const char* second)
{
    if (!first || !second)
        return (first ? 1 : 0) - (second ? 1 : 0);
    const auto* a = reinterpret_cast<const unsigned char*>(first);
    const auto* b = reinterpret_cast<const unsigned char*>(second);
    // Testing only a for the end is enough: with no difference, b ends at the same byte.
    for (;; ++a, ++b) {
        const int difference = lowerAscii(*a) - lowerAscii(*b);
        if (difference != 0 || *a == 0)
            return difference;
    }
}

}  // namespace quon::runtime
