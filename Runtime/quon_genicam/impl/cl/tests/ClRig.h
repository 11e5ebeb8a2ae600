#pragma once
// The simulated boards of the Camera Link tests and small helpers around
// them. Board 0 (type 2626) carries two cameras with different rate sets on
// its two connectors: port 0 supports 9600, 19200 and 115200 bit/s and keeps
// its description plain; port 1 supports 9600, 38400 and 230400 and names its
// zipped description first. Board 1 (type 1876) has a camera at 9600 on each
// connector, board 2 (type 1876) none, and board 3 (type 1876) one that only
// runs at 115200.
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "TempDir.h"
#include "quon_sim_cl.h"
#include "quon_sim_control.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quon::genicam::cltest {

inline void useSimulatedBoards(const char* name)
{
    namespace fs = std::filesystem;
    const auto dir = quon::testing::programRuntimeDir();
    fs::create_directories(dir);
    const auto path = dir / name;
    // Test programs that share a file name run side by side: each writes its
    // own copy and renames it into place, so a reader never sees a half file.
    const auto written = dir / (std::string(name) + "." + std::to_string(getpid()));
    std::ofstream(written) << R"({ "boards": [
      { "index": 0, "type": 2626, "cameras": [
        { "port": 0, "link": "cl", "baudRates": [9600, 19200, 115200], "vendor": "Quon Optics",
          "model": "LineCam 2K", "version": "2.1", "serial": "CL-0001", "userId": "left" },
        { "port": 1, "link": "cl", "baudRates": [9600, 38400, 230400], "zipped": true, "vendor": "Quon Optics",
          "model": "AreaCam 5M", "serial": "CL-0002", "userId": "right" } ] },
      { "index": 1, "type": 1876, "cameras": [ { "port": 0, "link": "cl" }, { "port": 1, "link": "cl" } ] },
      { "index": 2, "type": 1876 },
      { "index": 3, "type": 1876, "cameras": [
        { "port": 0, "link": "cl", "baudRates": [115200], "baudRate": 115200 } ] } ] })";
    fs::rename(written, path);
    setenv("QUON_SIM_CONFIG", path.c_str(), 1);
    setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
}

inline uint32_t be(uint32_t v) { return __builtin_bswap32(v); }

inline std::vector<QuonSimClRequest> received(uint32_t board, uint32_t port)
{
    std::vector<QuonSimClRequest> log(16);
    log.resize(quonSimClReceived(board, port, log.data(), log.size()));
    return log;
}

inline QuonSimClLink linkState(uint32_t board, uint32_t port)
{
    QuonSimClLink link{};
    quonSimClLinkState(board, port, &link);
    return link;
}

// A design of the simulated board that has these registers (names only).
inline HapDesign* designWithRegisters(const std::vector<std::string>& names)
{
    std::string doc = R"({ "format": "quon-sim-design/1", "designId": "{cl-test}", "bitstreamId": "cl-test",
      "name": "Acq_ClTest", "registers": [)";
    uint32_t number = 0x300;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string escaped;
        for (char c : names[i])
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        doc += (i ? "," : "") + std::string(R"({ "name": ")") + escaped + R"(", "number": )"
            + std::to_string(number++) + R"(, "width": 32, "direction": "rw" })";
    }
    doc += "] }";
    return HapLoadDesignFromBuffer(doc.data(), doc.size(), 0);
}

}  // namespace quon::genicam::cltest
