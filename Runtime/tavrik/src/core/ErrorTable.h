#pragma once
// The runtime's error texts. Reentrant: reads constant data and the calling
// thread's own exception text.
#include <cstdint>

namespace quon::runtime {

// Text of an error code: for -99 the calling thread's exception text when it
// has one, the table's text otherwise, "Unknown error" for codes without a row.
const char* describeError(int32_t code);

}  // namespace quon::runtime
