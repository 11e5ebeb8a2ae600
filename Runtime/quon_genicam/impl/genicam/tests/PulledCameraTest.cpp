// A camera pulled from its connector just before a call, on every link type:
// the call comes before the board's link monitor notices, and answers with
// the code the camera library gives a lost link and a record that says so,
// not with whatever the link type's transfer made of the silence; once the
// monitor noticed, the same code.
#include "BoardEvents.h"
#include "LibraryInitController.h"
#include "LinkBoardRig.h"
#include "LogCapture.h"
#include "WaitFor.h"

#include <genicam.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quon::genicam::testing {
namespace {

constexpr uint32_t kWidth = 0x6000;
constexpr const char* kCause = "unplugged or switched off";

struct PulledCall {
    const char* name;
    bool connectFirst;  // the camera's node map built before the pull
    std::function<int32_t(LinkBoard&)> call;
    int32_t code;  // what the call gives for the lost link
};

const std::vector<PulledCall>& pulledCalls()
{
    static const std::vector<PulledCall> calls = {
        {"connectCamera", false, [](LinkBoard& r) { return Qgc_connectCamera(r.camera()); }, -1211},
        {"loadCameraXml", false, [](LinkBoard& r) { return Qgc_loadCameraXml(r.camera()); }, -1211},
        {"registerReadFromCamera", false,
         [](LinkBoard& r) {
             uint32_t value = 0;
             return Qgc_registerReadFromCamera(r.camera(), &value, kWidth);
         },
         -1202},
        {"registerWriteToCamera", false,
         [](LinkBoard& r) { return Qgc_registerWriteToCamera(r.camera(), 640, kWidth); }, -1202},
        {"memoryReadFromCameraWithTimeout", false,
         [](LinkBoard& r) {
             uint8_t bytes[8] = {};
             return Qgc_memoryReadFromCameraWithTimeout(r.camera(), bytes, kWidth, sizeof bytes, 500);
         },
         -1202},
        {"memoryWriteToCameraWithTimeout", false,
         [](LinkBoard& r) {
             const uint8_t bytes[4] = {0, 0, 2, 0};
             return Qgc_memoryWriteToCameraWithTimeout(r.camera(), bytes, kWidth, sizeof bytes, 500);
         },
         -1202},
        {"DirectRegisterRead", false,
         [](LinkBoard& r) {
             uint32_t value = 0;
             return Qgc_DirectRegisterRead(r.board(), r.port(), kWidth, &value);
         },
         -1211},
        {"DirectRegisterWrite", false,
         [](LinkBoard& r) { return Qgc_DirectRegisterWrite(r.board(), r.port(), kWidth, 640, 1); }, -1211},
        {"getIntegerValue", true,
         [](LinkBoard& r) {
             int64_t width = 0;
             return Qgc_getIntegerValue(r.camera(), "Width", &width);
         },
         -1999},
    };
    return calls;
}

std::string failures(const LogCapture& log)
{
    std::string all;
    for (const std::string& f : log.failures())
        all += f + "\n";
    return all;
}

class PulledCamera : public ::testing::TestWithParam<Link> {
protected:
    static void TearDownTestSuite()
    {
        while (templates::patterns::LibraryInitController::useCount() > 0)
            GenICamDeinit();
    }
};

TEST_P(PulledCamera, EveryCallAtOnceAfterThePullGivesTheLostLinksCodeWithARecord)
{
    for (const PulledCall& c : pulledCalls()) {
        SCOPED_TRACE(c.name);
        LinkBoard rig(GetParam());
        ASSERT_NE(rig.camera(), nullptr);
        if (c.connectFirst) {
            ASSERT_EQ(Qgc_connectCamera(rig.camera()), 0);
        }
        BoardEvents events;
        ASSERT_EQ(Qgc_RegisterEventCallback(rig.board(), &BoardEvents::Record, &events), 0);
        {
            LogCapture log;
            ASSERT_EQ(rig.pull(), 0);
            const int32_t code = c.call(rig);
            EXPECT_EQ(code, c.code) << Qgc_getErrorDescription(code);
            EXPECT_NE(failures(log).find(kCause), std::string::npos) << failures(log);
            // A lost link is no refused stream packet size, whatever the code's own text says.
            EXPECT_EQ(failures(log).find(Qgc_getErrorDescription(-1202)), std::string::npos) << failures(log);
        }
        // Once the board noticed, the same code, with a record of its own.
        ASSERT_TRUE(within(std::chrono::seconds(20), [&] {
            for (const BoardEvents::Event& e : events.Seen())
                if (e.first == QGC_EVENT_LINKS_LOST && (e.second >> rig.port() & 1))
                    return true;
            return false;
        }));
        LogCapture log;
        EXPECT_EQ(c.call(rig), c.code);
        EXPECT_NE(failures(log).find(kCause), std::string::npos) << failures(log);
        EXPECT_EQ(failures(log).find(Qgc_getErrorDescription(-1202)), std::string::npos) << failures(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, PulledCamera,
                         ::testing::Values(Link::CoaXPress, Link::CameraLink, Link::CameraLinkHS, Link::GigE),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace quon::genicam::testing
