// The two table tests; their rows are instantiated by library (the files
// named after the libraries).
#include "CallRows.h"

namespace quon::testing {
namespace {

TEST_P(CallerInput, ReadsNoByteBeyondTheStatedLengthAndAnswersItsCode)
{
    EXPECT_EQ(GetParam().call(), GetParam().expected);
}

TEST_P(CallerOutput, WritesNoByteBeyondTheGivenSizeAndAnswersItsCode)
{
    EXPECT_EQ(GetParam().call(), GetParam().expected);
}

}  // namespace
}  // namespace quon::testing
