/*
 * Lays out a small installation in a temporary folder, from copied applet libraries and designs
 * written as text, for tests to scan. The constructor points DISCOVERY_TEST_LOAD_LOG at a file in
 * that folder, loads() counts the lines of the file, and the destructor puts the variable back.
 * That variable belongs to the whole process, so while two trees live, loads go to the log of the
 * one made last.
 */
#include "DiscoveryInstallation.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quon::testing {

namespace {

// Lists Linux/AMD64 among its platforms, which DesignTwo does not; the tests find this design
// under mask 0x10 and not the other.
const char* designOne = R"({
  "format": "quon-sim-design/1", "designId": "{d1d1d1d1-0000-4000-8000-000000000001}",
  "bitstreamId": "one-bitstream", "name": "DesignOne", "designVersion": [4, 1],
  "runtimeVersion": "5.8.2-81495", "platforms": ["Linux/AMD64", "Windows/IA32"],
  "ports": 2, "isColor": true, "isArea": true,
  "userInfos": [ { "name": "OMSVERSION", "numbers": [3] }, { "name": "OMSREVISION", "numbers": [2] },
                 { "name": "OMSBUILD", "numbers": [1] } ],
  "configurations": [ { "index": 0, "boardType": 2915 } ]
})";

// Same board type as DesignOne, but the tests expect it from source 2 only.
const char* bootstrap = R"({
  "format": "quon-sim-design/1", "kind": "bootstrap", "firmwareVersion": [2, 5],
  "designId": "{b0b0b0b0-0000-4000-8000-000000000003}", "bitstreamId": "boot-bitstream", "name": "Boot",
  "platforms": ["Linux/AMD64"], "configurations": [ { "index": 0, "boardType": 2915 } ]
})";

// The bitstream id is the one the tests find in partition 1 of board 1.
const char* designX = R"({
  "format": "quon-sim-design/1", "designId": "{x-design}", "bitstreamId": "p1-uuid", "name": "DesignX",
  "designVersion": [3, 0], "platforms": ["Linux/AMD64"],
  "configurations": [ { "index": 0, "boardType": 2911 } ]
})";

// Has no configurations, and the tests expect the bitstream id of such a design to come out empty
// although one stands here.
const char* generic = R"({
  "format": "quon-sim-design/1", "designId": "{generic-design}", "bitstreamId": "generic-bits", "name": "Generic",
  "platforms": ["Linux/AMD64"], "userInfos": [ { "name": "__GENERIC__", "numbers": [1] } ]
})";

// The variable has to be set before a tree is made: getenv gives null for a missing one, and a
// std::string cannot be built from that.
std::string applets() { return std::getenv("DISCOVERY_TEST_APPLETS"); }

}  // namespace

// The id goes into the text unescaped, so it must not contain quotes or backslashes.
std::string DiscoveryInstallation::designTwoText(const std::string& designId)
{
    return R"({
  "format": "quon-sim-design/1", "designId": ")" + designId + R"(",
  "bitstreamId": "two-bitstream", "name": "DesignTwo", "runtimeVersion": "5.10.1", "platforms": ["Windows/IA32"],
  "userInfos": [ { "name": "OMSVERSION", "text": "5" }, { "name": "OMSREVISION", "text": "0" } ],
  "configurations": [ { "index": 0, "boardType": 2915 } ]
})";
}

DiscoveryInstallation::DiscoveryInstallation()
{
    // The old value is copied, since setenv below may invalidate the pointer. The separate flag
    // tells a variable set to nothing from one that was not set, so that the destructor restores
    // either state.
    if (const char* log = std::getenv("DISCOVERY_TEST_LOAD_LOG")) {
        hadLog_ = true;
        previousLog_ = log;
    }
    setenv("DISCOVERY_TEST_LOAD_LOG", (dir_.path() / "loads.txt").c_str(), 1);
    for (const auto& [name, target] : {std::pair{"libAreaApplet.so", AreaApplet}, std::pair{"libLineApplet.so", LineApplet},
                                       std::pair{"libNotAnApplet.so", NotAnApplet}}) {
        fs::create_directories(path(target).parent_path());
        fs::copy_file(fs::path(applets()) / name, path(target));
    }
    // Neither this file nor the next may show up in a scan; the expected lists in the tests leave
    // both out.
    dir_.write("dll/TB12-QL-1A/readme.txt", "not a library\n");
    dir_.write("dll/TB12-QL-1A/libUpper.SO", "capital extension: not matched\n");
    dir_.write(DesignOne, designOne);
    dir_.write(DesignTwo, designTwoText("{d2d2d2d2-0000-4000-8000-000000000002}"));
    dir_.write(Broken, "this is no design");
    dir_.write(Bootstrap, bootstrap);
    dir_.write(DesignX, designX);
    dir_.write(Generic, generic);
    dir_.write(Unlisted, generic);
}

DiscoveryInstallation::~DiscoveryInstallation()
{
    if (hadLog_)
        setenv("DISCOVERY_TEST_LOAD_LOG", previousLog_.c_str(), 1);
    else
        unsetenv("DISCOVERY_TEST_LOAD_LOG");
}

// Whole lines are compared, so the name is the one the library writes, such as "AreaApplet", and
// not its file name. Without a log file nothing is read and the count is 0.
int DiscoveryInstallation::loads(const std::string& name) const
{
    std::ifstream log(dir_.path() / "loads.txt");
    int count = 0;
    for (std::string line; std::getline(log, line);)
        count += line == name;
    return count;
}

// Moves the time on from the file's own and not to the present, so the change shows even if the
// file was made a moment ago.
void DiscoveryInstallation::touch(const std::string& relative) const
{
    const fs::path file = path(relative);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::minutes(1));
}

// Writing sets a new time, so the touch has to come second.
void DiscoveryInstallation::rewrite(const std::string& relative, const std::string& content) const
{
    dir_.write(relative, content);
    touch(relative);
}

// Call it once per tree: copying and linking both throw when the target is already there.
fs::path DiscoveryInstallation::addRuntime() const
{
    const fs::path lib = path("lib");
    fs::create_directories(lib);
    for (const auto& entry : fs::directory_iterator(sdkDir() / "lib")) {
        const fs::path target = lib / entry.path().filename();
        if (entry.path().filename() == "libtavrik5.so")
            fs::copy_file(entry.path(), target);
        else
            fs::create_symlink(entry.path(), target);
    }
    return lib / "libtavrik5.so";
}

}  // namespace quon::testing
