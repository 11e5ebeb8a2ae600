// Failures that users meet, each with exactly one error record that says what
// happened in words of its own: a wait on events the design cannot give or
// with an info block whose version is not set, a parameter name the design
// does not have, a channel another grabber acquires on, memory asked of a
// null handle. Board
// values in the records read as hexadecimal ("0x").
#include "EndlessAcquisition.h"
#include "LogRecords.h"
#include "OpenGrabber.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Failure {
    const char* name;
    // The call on an open grabber of the events design (null when it needs
    // none); its code.
    std::function<int32_t(Zu_Struct_s*)> call;
    int32_t code;
    const char* record;  // the one error record holds this text
};

uint64_t maskOf(Zu_Struct_s* fg, const char* event) { return Zu_getEventMask(fg, event); }

int32_t waitCode(Zu_Struct_s* fg, uint64_t mask, uint32_t flags = 0, EventInfoBlock* info = nullptr)
{
    return Zu_eventWait(fg, mask, 0, flags, info) == 0 ? Zu_getLastErrorNumber(fg) : 1;
}

// An info block whose version the caller did not set.
EventInfoBlock* unversionedBlock()
{
    static EventInfoBlock block{};
    block.version = 0;
    return &block;
}

int32_t ignoreEvents(uint32_t, uint32_t, void*, EventInfoBlock*) { return 0; }

TEST(FailureRecords, OneRecordEachThatNamesTheFailure)
{
    ASSERT_EQ(Zu_InitLibraries(nullptr), 0);
    const std::vector<Failure> failures = {
        {"event mask of no event", [](Zu_Struct_s* fg) { return waitCode(fg, uint64_t{1} << 62); }, -2162,
         "|Failed to wait on event: Tried to use an invalid event mask"},
        {"two events with payload",
         [](Zu_Struct_s* fg) { return waitCode(fg, maskOf(fg, "TriggerLog") | maskOf(fg, "Histogram")); }, -2161,
         "|Failed to wait on event: The requested  events cannot be combined to one handler"},
        {"flags the wait does not know", [](Zu_Struct_s* fg) { return waitCode(fg, maskOf(fg, "FrameStart"), 0x80); },
         -2070, "|Failed to wait on event: Invalid parameter (flags 128: 0 or 1)"},
        {"a wait's info block of version 0",
         [](Zu_Struct_s* fg) { return waitCode(fg, maskOf(fg, "FrameStart"), 0, unversionedBlock()); }, -2070,
         "|Failed to wait on event: Invalid parameter (the info block's version is 0: set it to 1"},
        {"a callback's info block of version 0",
         [](Zu_Struct_s* fg) {
             return Zu_registerEventCallback(fg, maskOf(fg, "FrameStart"), &ignoreEvents, nullptr, 0,
                                             unversionedBlock());
         },
         -2070, "|Failed to register event callback handler: Invalid parameter (the info block's version is 0"},
        {"a parameter name the design does not have",
         [](Zu_Struct_s* fg) { return Zu_getParameterIdByName(fg, "NO_SUCH_PARAMETER"); }, -2070,
         "|Failed to get parameter id: no parameter named \"NO_SUCH_PARAMETER\": Invalid parameter"},
        {"memory of a null handle",
         [](Zu_Struct_s*) { return Zu_AllocMemEx(nullptr, 4096, 1) ? 1 : getLastErrorNumber(); }, -2001,
         "|Failed to allocate memory: the grabber handle is null"},
        {"board values in hexadecimal", [](Zu_Struct_s* fg) { return waitCode(fg, uint64_t{1} << 62); }, -2162,
         ",board-serial=0x1a2b3c00,board-type=0xb63,"},
    };
    for (const Failure& f : failures) {
        quon::testing::OpenGrabber grabber;
        ASSERT_TRUE(grabber) << grabber.failure();
        zarnex::testing::LogRecords records("quon.tavrik.lib=5");
        EXPECT_EQ(f.call(grabber.get()), f.code) << f.name;
        const std::vector<std::string> errors = records.of("quon.", 5, true);
        ASSERT_EQ(errors.size(), 1u) << f.name;
        EXPECT_NE(errors[0].find(f.record), std::string::npos) << f.name << ": " << errors[0];
    }
    Zu_FreeLibraries();
}

// A start on a channel that another grabber of the board acquires on: one
// record, and it names who holds the channel.
TEST(FailureRecords, AChannelInUseIsOneRecordNamingItsHolder)
{
    ASSERT_EQ(Zu_InitLibraries(nullptr), 0);
    {
        quon::testing::OpenGrabber first(quon::testing::TestDesign::Zarnex);
        ASSERT_TRUE(first) << first.failure();
        dma_mem* running = nullptr;
        ASSERT_TRUE(quon::testing::acquireWithoutEnd(first.get(), running));
        {
            quon::testing::OpenGrabber beside(quon::testing::TestDesign::Zarnex, 0, 0x1);
            ASSERT_TRUE(beside) << beside.failure();
            dma_mem* memory = Zu_AllocMemEx(beside.get(), size_t{4} << 20, 4);
            ASSERT_NE(memory, nullptr);
            zarnex::testing::LogRecords records("quon.tavrik.lib=5");
            EXPECT_EQ(Zu_AcquireEx(beside.get(), 0, 1, ZU_ACQ_STANDARD, memory), -28);
            const std::vector<std::string> errors = records.of("quon.", 5, true);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("|Failed to start acquisition: Resources are already in use: DMA channel 0 "
                                     "acquires for "),
                      std::string::npos)
                << errors[0];
            Zu_FreeMemEx(beside.get(), memory);
        }
        Zu_stopAcquireEx(first.get(), 0, running, 0);
        Zu_FreeMemEx(first.get(), running);
    }
    Zu_FreeLibraries();
}

}  // namespace
