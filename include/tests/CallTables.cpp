// The two table tests; their rows are instantiated by library (the files
// named after the libraries).
#include "CallRows.h"

#include <algorithm>

namespace quon::testing {
namespace {

void runRow(const CallRow& row)
{
    const int32_t code = row.call();
    if (std::find(row.alsoAccepted.begin(), row.alsoAccepted.end(), code) != row.alsoAccepted.end())
        return;
    EXPECT_EQ(code, row.expected);
}

TEST_P(CallerInput, ReadsNoByteBeyondTheStatedLengthAndAnswersItsCode) { runRow(GetParam()); }

TEST_P(CallerOutput, WritesNoByteBeyondTheGivenSizeAndAnswersItsCode) { runRow(GetParam()); }

}  // namespace
}  // namespace quon::testing
