// The camera behind an applet port on boards of every link type, as the DMA
// engine sees it: placed where a camera stands on the connector that feeds
// the port, sending only while it acquires and the board receives its link,
// its acquisition stamped with the time it started.
#include "Board.h"
#include "CameraStream.h"
#include "ClhsCore.h"
#include "CxpCamera.h"
#include "TempDir.h"
#include "quon_sim_clhs.h"
#include "quon_sim_control.h"
#include "quon_sim_gige.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace quon::sim;

// Board 0: Camera Link, a camera on connector 1. Board 1: Camera Link HS, a
// one-link camera on connector 1. Board 2: GigE, a camera on port 1. Board
// 3: Camera Link HS, a two-link camera on connectors 0 and 1.
const char* kBoards = R"({ "boards": [
  { "index": 0, "type": 2626, "cameras": [ { "port": 1, "link": "cl" } ] },
  { "index": 1, "type": 1874, "cameras": [ { "port": 1, "link": "clhs" } ] },
  { "index": 2, "type": 3650, "gigePorts": 2, "cameras": [ { "port": 1, "link": "gige" } ] },
  { "index": 3, "type": 1874, "cameras": [ { "port": 0, "link": "clhs", "links": 2 } ] }
] })";

// The board of that index in its initial state; null (a failure said) when
// it can not be opened.
Board* freshBoard(uint32_t index)
{
    static const quon::testing::TempDir& dir = quon::testing::programTempDir("camera_stream");
    static const bool configured = [] {
        setenv("QUON_SIM_CONFIG", dir.write("boards.json", kBoards).c_str(), 1);
        return true;
    }();
    (void)configured;
    EXPECT_EQ(quonSimResetBoard(index), 0);
    Board* b = Board::open(index);
    EXPECT_NE(b, nullptr) << "board " << index << " did not open";
    return b;
}

CameraStream streamOf(Board& b, uint32_t appletPort)
{
    Board::Lock lock(b);
    return cameraStreamLocked(b, appletPort);
}

// A write command to the camera model, as every front end hands it on.
void command(Board& b, CxpCamera& cam, uint32_t address, uint32_t value)
{
    Board::Lock lock(b);
    const uint32_t words[] = {cxp::byteSwap(4) | 1u, cxp::byteSwap(address), cxp::byteSwap(value)};
    cameraRequestLocked(b, cam, [&] { cxp::handleCommand(cam, words, 3, false, true); });
}

struct LinkCase {
    const char* what;
    uint32_t board;
    uint32_t connector;  // where the camera stands; it feeds applet port `connector`
    CxpCamera& (*model)(BoardState&);
    void (*setLink)(uint32_t board, uint32_t connector, bool up);
    bool acquiresAfterLinkBack;  // a Camera Link camera is powered over its cable
};

const LinkCase kCases[] = {
    {"Camera Link: plugged in", 0, 1, [](BoardState& s) -> CxpCamera& { return s.cl.camera[1]; },
     [](uint32_t b, uint32_t c, bool up) { ASSERT_EQ(quonSimSetCameraPresent(b, c, up), 0); }, false},
    {"Camera Link HS: link up", 1, 1, [](BoardState& s) -> CxpCamera& { return s.clhs.camera[1].model; },
     [](uint32_t b, uint32_t c, bool up) { ASSERT_EQ(quonSimSetCameraPresent(b, c, up), 0); }, true},
    {"GigE: PHY link up", 2, 1, [](BoardState& s) -> CxpCamera& { return s.gige.camera[1].model; },
     [](uint32_t b, uint32_t c, bool up) { ASSERT_EQ(quonSimGigeSetLink(b, c, up), 0); }, true},
};

TEST(CameraStream, ACameraSendsWhileItAcquiresAndItsLinkIsUp)
{
    for (const LinkCase& c : kCases) {
        SCOPED_TRACE(c.what);
        Board* opened = freshBoard(c.board);
        ASSERT_NE(opened, nullptr);
        Board& b = *opened;
        CxpCamera& cam = c.model(b.state());

        EXPECT_FALSE(streamOf(b, 0).placed) << "no camera behind applet port 0";
        CameraStream s = streamOf(b, c.connector);
        ASSERT_TRUE(s.placed);
        EXPECT_FALSE(s.sending) << "not acquiring yet";

        command(b, cam, cxp::kWidth, 320);
        const uint64_t before = monotonicNs();
        command(b, cam, cxp::kAcquisitionStart, 1);
        const uint64_t after = monotonicNs();
        s = streamOf(b, c.connector);
        EXPECT_TRUE(s.sending);
        EXPECT_EQ(s.settings.width, 320u);
        EXPECT_EQ(s.starts, 1u);
        EXPECT_GE(s.startNs, before);
        EXPECT_LE(s.startNs, after);

        c.setLink(c.board, c.connector, false);
        s = streamOf(b, c.connector);
        EXPECT_TRUE(s.placed);
        EXPECT_FALSE(s.sending) << "link down";
        c.setLink(c.board, c.connector, true);
        EXPECT_EQ(streamOf(b, c.connector).sending, c.acquiresAfterLinkBack) << "link back";

        command(b, cam, cxp::kAcquisitionStop, 1);
        EXPECT_FALSE(streamOf(b, c.connector).sending) << "stopped";
    }
}

// The discovery selector pairs the applet's ports with the connectors (a
// nibble each): a camera on connector 1 feeds applet port 0 once the
// selector says so; both links of a two-link camera lead to it.
TEST(CameraStream, TheDiscoverySelectorRoutesCameraLinkHsConnectorsToAppletPorts)
{
    Board* openedSingle = freshBoard(1);
    ASSERT_NE(openedSingle, nullptr);
    Board& single = *openedSingle;
    EXPECT_FALSE(streamOf(single, 0).placed);
    EXPECT_TRUE(streamOf(single, 1).placed);
    ASSERT_TRUE(clhs::registerWrite(single, QUON_SIM_CLHS_REG_DISCOVERY_SELECT, 0x01));
    EXPECT_TRUE(streamOf(single, 0).placed);
    EXPECT_FALSE(streamOf(single, 1).placed) << "connector 0 has no camera";

    Board* openedDual = freshBoard(3);
    ASSERT_NE(openedDual, nullptr);
    Board& dual = *openedDual;
    CxpCamera& cam = dual.state().clhs.camera[0].model;
    command(dual, cam, cxp::kAcquisitionStart, 1);
    for (uint32_t appletPort : {0u, 1u}) {
        const CameraStream s = streamOf(dual, appletPort);
        EXPECT_TRUE(s.placed && s.sending) << appletPort;
    }
    ASSERT_TRUE(clhs::registerWrite(dual, QUON_SIM_CLHS_REG_DISCOVERY_SELECT, 0x0F));
    EXPECT_FALSE(streamOf(dual, 0).placed) << "paired with no connector";
    EXPECT_TRUE(streamOf(dual, 1).sending);
}

}  // namespace
