// The camera's node map and the writes the library makes past it, on the
// simulated CoaXPress camera: each reaches the node map's next read, and a
// thread writing registers may meet another that connects and disconnects.
#include "CxpCameraRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace quon::genicam::testing {
namespace {

enum BootstrapRegister : uint64_t {
    RegManifestSelector = 0x000C,
    RegStreamPacketSizeMax = 0x4010,
    RegConnectionConfig = 0x4014,
    RegVersionUsed = 0x4048,
};

// The simulated camera's description with nodes on the bootstrap registers
// that the library writes itself, in a file of the rig's folder.
std::string bootstrapDescription()
{
    std::string xml = simCameraXml();
    std::string nodes;
    for (const auto& [name, address] : {std::pair{"ManifestSelectorReg", "0x000C"},
                                        std::pair{"StreamPacketSizeMaxReg", "0x4010"},
                                        std::pair{"ConnectionConfigReg", "0x4014"},
                                        std::pair{"VersionUsedReg", "0x4048"}})
        nodes += std::string("  <IntReg Name=\"") + name + "\"><Address>" + address +
                 "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
                 "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
    xml.insert(xml.rfind("</RegisterDescription>"), nodes);
    const auto path = rigDir() / "bootstrap.xml";
    std::ofstream(path, std::ios::binary) << xml;
    return path.string();
}

class CameraRegisterCache : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Qgc_connectCameraWithExternalXml(camera, description.c_str()), 0); }

    int64_t feature(const char* name)
    {
        int64_t value = -1;
        EXPECT_EQ(Qgc_getIntegerValue(camera, name, &value), 0) << name;
        return value;
    }

    const std::string description = bootstrapDescription();
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
};

TEST_F(CameraRegisterCache, WritesPastTheNodeMapReachItsNextRead)
{
    struct Row {
        const char* what;
        const char* node;
        uint64_t address;
        // What the node map writes first, from the register's value: the
        // write past it then changes the register.
        int64_t (*before)(int64_t);
        std::function<int32_t(QgcCameraHandle*)> write;
    };
    auto property = [](const char* name, uint32_t value) {
        return [name, value](QgcCameraHandle* camera) mutable {
            return Qgc_setCameraPropertyWithType(camera, name, &value, QGC_PROPERTY_INT32, nullptr);
        };
    };
    const Row rows[] = {
        {"link speed", "ConnectionConfigReg", RegConnectionConfig, nullptr, property("LINKSPEED", 2500)},
        {"link configuration", "ConnectionConfigReg", RegConnectionConfig, nullptr,
         property("LINKCONFIG", (1u << 24) | 3125)},
        {"description fetch", "ManifestSelectorReg", RegManifestSelector, [](int64_t) -> int64_t { return 1; },
         Qgc_loadCameraXml},
        {"register export", "ManifestSelectorReg", RegManifestSelector, nullptr,
         [](QgcCameraHandle* camera) { return Qgc_registerWriteToCamera(camera, 2, RegManifestSelector); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.before) {
            ASSERT_EQ(Qgc_setIntegerValue(camera, row.node, row.before(feature(row.node))), 0);
        }
        const int64_t kept = feature(row.node);
        ASSERT_EQ(row.write(camera), 0);
        const uint32_t held = rig.reg32(row.address);
        EXPECT_NE(held, kept) << "the write changes the register";
        EXPECT_EQ(feature(row.node), held);
    }
    // The link count on the simulated camera's single link, which rewrites
    // the same configuration, and the identity update, which reads the user
    // id again and writes nothing: the node map still answers what the
    // camera holds.
    for (const char* node : {"ConnectionConfigReg", "VersionUsedReg", "StreamPacketSizeMaxReg"})
        feature(node);
    ASSERT_EQ(property("NROFLINKS", 1)(camera), 0);
    ASSERT_EQ(Qgc_updateCameraInfos(camera), 0);
    EXPECT_EQ(feature("ConnectionConfigReg"), rig.reg32(RegConnectionConfig));
    EXPECT_EQ(feature("VersionUsedReg"), rig.reg32(RegVersionUsed));
    EXPECT_EQ(feature("StreamPacketSizeMaxReg"), rig.reg32(RegStreamPacketSizeMax));
}

TEST_F(CameraRegisterCache, RegisterWritesMeetConnectsOnAnotherThread)
{
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint32_t i = 0; !stop; ++i)
            Qgc_registerWriteToCamera(camera, 320 + (i % 8) * 16, 0x6000);
    });
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(Qgc_connectCameraWithExternalXml(camera, description.c_str()), 0);
        EXPECT_EQ(Qgc_disconnectCamera(camera), 0);
    }
    stop = true;
    writer.join();
}

// A register the description lets the node map keep, written through the
// register export on another thread: a read that begins after a write has
// answered sees that write or a later one, never the kept value before it
// (the node map learns of the write from the port's log without its lock).
TEST_F(CameraRegisterCache, AReadAfterAnotherThreadsWriteSeesIt)
{
    constexpr uint32_t kWidthRegister = 0x6000, kWrites = 180;
    const int64_t first = feature("Width");
    ASSERT_LE(first + 16 * kWrites, 4096) << "widths the camera takes";
    std::atomic<int64_t> written{first};
    std::thread writer([&] {
        for (uint32_t i = 1; i <= kWrites; ++i) {
            const auto width = static_cast<uint32_t>(first + 16 * i);  // rising: a later write is a larger width
            if (Qgc_registerWriteToCamera(camera, width, kWidthRegister) != 0)
                break;
            written = width;
        }
        written = -1;
    });
    int stale = 0, reads = 0;
    for (int64_t before = written; before >= 0; before = written, ++reads) {
        const int64_t width = feature("Width");
        if (width < before)
            ++stale;
    }
    writer.join();
    EXPECT_EQ(stale, 0) << "reads that missed a write answered before they began, of " << reads;
    EXPECT_EQ(feature("Width"), first + 16 * kWrites) << "the last write";
}

}  // namespace
}  // namespace quon::genicam::testing
