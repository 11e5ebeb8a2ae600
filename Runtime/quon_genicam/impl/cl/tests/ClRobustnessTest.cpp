// A Camera Link board through the direct register exports with lengths near
// 4 GiB: each gives a code; no size wraps and nothing is copied past a
// buffer.
#include "ClExportsFixture.h"
#include "HugeBuffer.h"

#include <genicam.h>

#include <gtest/gtest.h>

namespace quon::genicam {
namespace {

using testing::ClBoardExports;

TEST_F(ClBoardExports, LengthsNearFourGigabytesGiveACode)
{
    ASSERT_EQ(open(0, {"AACamPortConfig"}, 0), 0);
    const testing::HugeBuffer buffer;
    ASSERT_TRUE(buffer.ok());
    for (const uint32_t length : {0xFFFFFFFDu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        // The range runs past the camera's address space.
        EXPECT_EQ(Qgc_DirectRegisterWriteMem(board_, 0, 0x2000, buffer.get(), length), -1991);
        uint32_t asked = length;
        EXPECT_EQ(Qgc_DirectRegisterReadMem(board_, 0, 0x2000, buffer.get(), &asked), -1991);
        // A range that fits goes out chunk by chunk; the camera refuses the
        // read-only first chunk.
        EXPECT_EQ(Qgc_DirectRegisterWriteMem(board_, 0, 0x0000, buffer.get(), length), -32772);
    }
}

}  // namespace
}  // namespace quon::genicam
