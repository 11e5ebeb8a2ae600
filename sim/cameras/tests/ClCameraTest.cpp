// The Camera Link cameras of a board description: where they may stand and
// the serial rates they run at.
#include "BoardConfig.h"

#include <gtest/gtest.h>

using quon::sim::parseSimConfig;

TEST(ClCameraConfig, CamerasStandOnTheCameraLinkConnectorsOfTheBoardType)
{
    std::string error;
    // Connector 1 is listed before connector 0 on purpose: the checks below find the cameras in
    // the order of the list, not of their ports.
    const auto cfg = parseSimConfig(R"({"boards":[{"type":2626,"cameras":[
        {"port":1,"link":"cl","baudRates":[9600,921600],"baudRate":921600},{"port":0,"link":"cl"}]},
        {"index":1,"type":1876}]})",
                                    error);
    ASSERT_TRUE(cfg) << error;
    const auto& b = cfg->boards[0];
    EXPECT_EQ(b.clPorts, 2u);
    EXPECT_EQ(b.cxpPorts, 0u);
    ASSERT_EQ(b.cameras.size(), 2u);
    EXPECT_EQ(b.cameras[0].baudRates, (std::vector<uint32_t>{9600, 921600}));
    EXPECT_EQ(b.cameras[0].baudRate, 921600u);
    EXPECT_EQ(b.cameras[0].model, "SimCam CL");
    // The second camera names no rates, so it gets the defaults: five supported rates, running at
    // 9600.
    EXPECT_EQ(b.cameras[1].baudRate, 9600u);
    EXPECT_EQ(b.cameras[1].baudRates.size(), 5u);
    // A board without a camera list still gets its connector count from its type.
    EXPECT_EQ(cfg->boards[1].clPorts, 2u);
}

TEST(ClCameraConfig, BadCamerasAreRefusedWithAMessage)
{
    // One broken rule per document: port 2 on a board with ports 0 and 1, a board type without
    // such connectors, an unsupported rate, an empty rate list, a current rate outside the
    // camera's own list, and two values of the wrong JSON type.
    const char* bad[] = {
        R"({"boards":[{"type":2626,"cameras":[{"port":2,"link":"cl"}]}]})",
        R"({"boards":[{"type":2915,"cameras":[{"port":0,"link":"cl"}]}]})",
        R"({"boards":[{"type":2626,"cameras":[{"link":"cl","baudRates":[9600,12345]}]}]})",
        R"({"boards":[{"type":2626,"cameras":[{"link":"cl","baudRates":[]}]}]})",
        R"({"boards":[{"type":2626,"cameras":[{"link":"cl","baudRates":[9600],"baudRate":19200}]}]})",
        R"({"boards":[{"type":2626,"cameras":[{"link":"cl","baudRate":"fast"}]}]})",
        R"({"boards":[{"type":2626,"cameras":[{"link":"cl","baudRates":"9600"}]}]})",
    };
    for (const char* doc : bad) {
        std::string error;
        EXPECT_FALSE(parseSimConfig(doc, error)) << doc;
        EXPECT_FALSE(error.empty()) << doc;
    }
}
