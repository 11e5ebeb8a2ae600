// Every parameter of Zarnex_A1 and every id the runtime answers itself, read
// in every value type (and as each of its properties) into a block of exactly
// that type's size: an answer is a code, never a byte written past the block.
#include "CallerBlock.h"
#include "SimulatedBoards.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quon::testing {
namespace {

struct TypeSize {
    int32_t type;
    size_t bytes;
};

constexpr TypeSize kNumberTypes[] = {
    {ZU_PARAM_TYPE_INT32_T, 4}, {ZU_PARAM_TYPE_UINT32_T, 4}, {ZU_PARAM_TYPE_INT64_T, 8},
    {ZU_PARAM_TYPE_UINT64_T, 8}, {ZU_PARAM_TYPE_DOUBLE, 8},  {ZU_PARAM_TYPE_SIZE_T, 4},
};

constexpr uint32_t kProperties[] = {0, ZU_PARAM_PROPERTY_ACCESS, ZU_PARAM_PROPERTY_MIN, ZU_PARAM_PROPERTY_MAX,
                                    ZU_PARAM_PROPERTY_STEP};

// The ids of the applet's list and those the runtime answers itself.
std::vector<int32_t> everyParameter(Zu_Struct_s* grabber)
{
    std::vector<int32_t> ids = {ZU_APC_STOP_TIMEOUT, ZU_STOP_TIMEOUT, ZU_DMA_STARTED, ZU_TRANSFER_LEN,
                                ZU_USER_LEDS,        ZU_IMAGE_TAG,    ZU_TIMESTAMP,   ZU_TIMESTAMP_LONG,
                                ZU_TIMESTAMP_LONG_FREQUENCY, 42042, ZU_CURRENT_FRAME};
    const int32_t count = Zu_getNrOfParameter(grabber);
    for (int32_t i = 0; i < count; ++i)
        if (const int32_t id = Zu_getParameterId(grabber, i); id > 0)
            ids.push_back(id);
    return ids;
}

TEST(TypedReads, NoReadWritesMoreThanTheCallersTypeHolds)
{
    Zu_Struct_s* grabber = zarnexGrabber();
    ASSERT_NE(grabber, nullptr);
    const std::vector<int32_t> ids = everyParameter(grabber);
    ASSERT_GT(ids.size(), 20u);
    for (const int32_t id : ids) {
        for (const uint32_t property : kProperties) {
            const int32_t asked = static_cast<int32_t>(static_cast<uint32_t>(id) | property);
            for (const TypeSize& t : kNumberTypes) {
                CallerBlock value(t.bytes);
                EXPECT_LE(Zu_getParameterWithType(grabber, asked, value.data(), 0, t.type), 0)
                    << "id " << id << " property " << property << " type " << t.type;
            }
            // A text handed out: the caller's block holds one pointer.
            CallerBlock pointer(sizeof(char*));
            if (Zu_getParameterWithType(grabber, asked, pointer.data(), 0, ZU_PARAM_TYPE_CHAR_PTR_PTR) == 0) {
                char* handedOut = nullptr;
                std::memcpy(&handedOut, pointer.data(), sizeof handedOut);
                EXPECT_EQ(Zu_freeParameterStringWithType(grabber, id, handedOut, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR), 0);
            }
        }
    }
}

// An untyped read writes the parameter's own type: as many bytes as the type
// that the directory names for it.
TEST(TypedReads, AnUntypedReadWritesNoMoreThanItsOwnType)
{
    Zu_Struct_s* grabber = zarnexGrabber();
    ASSERT_NE(grabber, nullptr);
    for (const int32_t id : everyParameter(grabber)) {
        size_t bytes = 0;
        switch (Zu_getParameterTypeById(grabber, id, 0)) {
        case ZU_PARAM_TYPE_INT32_T:
        case ZU_PARAM_TYPE_UINT32_T:
        case ZU_PARAM_TYPE_SIZE_T: bytes = 4; break;
        case ZU_PARAM_TYPE_INT64_T:
        case ZU_PARAM_TYPE_UINT64_T:
        case ZU_PARAM_TYPE_DOUBLE: bytes = 8; break;
        default: continue;  // texts and fields carry no size of their own
        }
        CallerBlock value(bytes);
        EXPECT_LE(Zu_getParameter(grabber, id, value.data(), 0), 0) << "id " << id;
    }
}

}  // namespace
}  // namespace quon::testing
