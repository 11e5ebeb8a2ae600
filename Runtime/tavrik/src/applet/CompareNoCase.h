#pragma once
// Comparison of texts without regard to the case of ASCII letters, the same
// in every locale. Reentrant.

namespace quon::runtime {

// 0 when equal, negative when first sorts before second, positive otherwise.
// A null text sorts before every other text.
int compareNoCase(const char* first, const char* second);

}  // namespace quon::runtime
