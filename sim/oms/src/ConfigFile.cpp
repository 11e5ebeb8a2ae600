// Configuration files of a simulated design: under a "[design name]" section
// the header that the runtime's opening reads (maker, the design's file and
// version, ConfigLines.h), the frame wait's time-out ("ZU_TIMEOUT"), then one
// "full path=value;" line per readable and writable design parameter. The runtime appends a section "[tavrik5]" of its
// own, which a load skips. Written through a temporary file and a rename, so
// a failed save never leaves half a file; a load sets every line it
// understands and reports the first failure.
#include "ConfigLines.h"
#include "OmsApplet.h"
#include "FileReplace.h"
#include "HalCalls.h"

#include "quon_sim_modrun.h"

#include "LibraryInitController.h"
#include "Logging.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quon::sim::oms {

namespace {

constexpr int32_t FileError = -101;
constexpr const char* TimeoutKey = "ZU_TIMEOUT";
constexpr int32_t FileAccessDenied = -5001;

// The value in text form; false when it cannot be read.
bool valueText(HapDesign* design, int32_t index, int32_t type, std::string& text)
{
    char buffer[64];
    switch (type) {
    case 1:
    case 3: {
        int64_t v = 0;
        if (QuonSimDesignGetParam(design, index, 3, &v, sizeof v) != 0)
            return false;
        text = std::to_string(v);
        return true;
    }
    case 2:
    case 4: {
        uint64_t v = 0;
        if (QuonSimDesignGetParam(design, index, 4, &v, sizeof v) != 0)
            return false;
        text = std::to_string(v);
        return true;
    }
    case 5: {
        double v = 0;
        if (QuonSimDesignGetParam(design, index, 5, &v, sizeof v) != 0)
            return false;
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);  // shortest exact form
        if (ec != std::errc())
            return false;
        text.assign(buffer, end);
        return true;
    }
    default:
        return false;
    }
}

int32_t setFromText(HapDesign* design, int32_t index, int32_t type, const std::string& text)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    switch (type) {
    case 1:
    case 3: {
        int64_t v = 0;
        auto [end, ec] = std::from_chars(first, last, v);
        return ec == std::errc() && end == last ? QuonSimDesignSetParam(design, index, 3, &v) : -2070;
    }
    case 2:
    case 4: {
        uint64_t v = 0;
        auto [end, ec] = std::from_chars(first, last, v);
        return ec == std::errc() && end == last ? QuonSimDesignSetParam(design, index, 4, &v) : -2070;
    }
    case 5: {
        double v = 0;
        auto [end, ec] = std::from_chars(first, last, v);
        return ec == std::errc() && end == last ? QuonSimDesignSetParam(design, index, 5, &v) : -2070;
    }
    case 6:
        return QuonSimDesignSetParam(design, index, 6, text.c_str());
    default:
        return -2070;
    }
}

std::string designVersion(HapDesign* design)
{
    int version = 0, revision = 0;
    if (HapGetDesignVersionNumber(design, &version, &revision) != 0)
        return "0.0";
    return std::to_string(version) + "." + std::to_string(revision);
}

}  // namespace

// One error record of the design-tool runtime for a load that did not take
// every line. The runtime tries a failed load again at once: the same refusal
// within a second is recorded once.
void OmsApplet::recordRefusal(const std::string& refusal)
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool repeated = !refusal.empty() && refusal == lastRefusal_ && now - lastRefusalAt_ < std::chrono::seconds(1);
        lastRefusal_ = refusal;
        lastRefusalAt_ = now;
        if (refusal.empty() || repeated)
            return;
    }
    using namespace quon::tools::logging;
    const templates::patterns::LibraryInitController use;  // the loggers live while it does
    Logger& logger = Logging::getLogger("quon.sim.oms");
    if (logger.isEnabled(LevelError))
        logger.log(LevelError, threadRecord("Configuration not loaded whole: " + refusal));
}

// The design's file as the opening of a configuration finds it again on this
// board: its name alone when the installation's lookup of that name for the
// board's type gives this very file (the file then still opens when the
// installation moves), else the path this applet was opened with.
std::string OmsApplet::designFileForConfig() const
{
    namespace fs = std::filesystem;
    const std::string name = fs::path(hapFile_).filename().string();
    // A board whose type cannot be read finds no file by name: the path.
    const quon::templates::platform::HalResult<int32_t> type =
        quon::templates::hal::boardInfoInt(device_, QHAL_INFO_BOARD_TYPE);
    if (!type.ok())
        return hapFile_;
    char* found = nullptr;
    HapDesign* probe = HapLoadHapFileWithTypeEx(name.c_str(), &found, type.value(), 1);
    std::error_code error;
    const bool same = probe && found && fs::equivalent(found, hapFile_, error);
    if (probe)
        HapUnloadHapFile(probe);
    std::free(found);
    return same ? name : hapFile_;
}

// A failed save leaves errno at the file step's error, 0 where no file step
// failed: the runtime names the cause in its record from it.
int32_t OmsApplet::saveConfig(const char* path)
{
    errno = 0;
    if (!path || !*path)
        return fail(-2070);
    std::ostringstream out;
    const char* name = static_cast<const char*>(HapGetUserInfoByName(design_, HAP_INFO_DESIGN_NAME));
    const std::string header = configHeader(name ? name : "design", designFileForConfig(), designVersion(design_));
    if (header.empty()) {
        errno = 0;
        return fail(FileAccessDenied);  // the opening could not read the design's file back
    }
    out << header;
    uint32_t timeout = 0;  // the runtime stand-in's own writable parameter
    if (getParameter(OMS_ID_TIMEOUT, &timeout, 0, 2) == 0)
        out << settingLine(TimeoutKey, std::to_string(timeout));
    const int32_t count = std::max(HapGetNrOfParameter(design_), 0);
    for (int32_t index = 0; index < count; ++index) {
        QuonSimParamInfo info{};
        constexpr uint32_t readWrite = QUON_SIM_PARAM_READABLE | QUON_SIM_PARAM_WRITABLE;
        if (QuonSimDesignParamInfo(design_, index, &info) != 0 || (info.flags & readWrite) != readWrite)
            continue;
        std::string text;
        if (info.type == 6 ? getDesignText(index, text) == 0 : valueText(design_, index, info.type, text))
            if (text.find('\n') == std::string::npos)
                out << settingLine(info.fullName, text);
    }
    // Written beside the old file and put in its place whole: a failed save keeps the old configuration.
    const auto written = quon::templates::platform::replaceFile(path, out.str());
    errno = written.error;
    return written.ok() ? 0 : fail(FileError);
}

int32_t OmsApplet::loadConfig(const char* path)
{
    if (!path || !*path)
        return fail(-2070);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail(FileError);
    int32_t firstFailure = 0;
    std::string firstRefusal;
    int32_t moreRefusals = 0;
    for (const DesignSetting& setting : readDesignSettings(file)) {
        int32_t result = -2070;
        std::string why;
        if (setting.key == TimeoutKey) {
            uint64_t seconds = 0;
            const char* last = setting.value.data() + setting.value.size();
            auto [end, ec] = std::from_chars(setting.value.data(), last, seconds);
            if (ec == std::errc() && end == last)
                result = setParameter(OMS_ID_TIMEOUT, &seconds, 0, 4);
            else
                why = "the value of " + setting.key + " is not a whole number of seconds";
        } else if (setting.key.empty()) {
            why = "the line names no parameter";
        } else {
            const int32_t index = QuonSimDesignParamIndex(design_, setting.key.c_str());
            QuonSimParamInfo info{};
            if (index >= 0 && QuonSimDesignParamInfo(design_, index, &info) == 0)
                result = setFromText(design_, index, info.type, setting.value);
            else
                why = "the design has no parameter " + setting.key;
        }
        if (result < 0 && why.empty())
            why = "the design refuses the value of " + setting.key + " (" + std::to_string(result) + ")";
        if (result < 0 && firstFailure == 0) {
            firstFailure = result;
            firstRefusal = std::string(path) + " line " + std::to_string(setting.line) + " (" +
                           quotedLine(setting.text) + "): " + why;
        } else if (result < 0) {
            ++moreRefusals;
        }
    }
    if (moreRefusals > 0)
        firstRefusal += "; " + std::to_string(moreRefusals) + " more line" + (moreRefusals > 1 ? "s" : "") +
                        " not taken";
    recordRefusal(firstRefusal);
    return firstFailure < 0 ? fail(firstFailure) : 0;
}

}  // namespace quon::sim::oms
