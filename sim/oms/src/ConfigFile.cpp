// Configuration files of a simulated design: under a "[design name]" section
// the header that the runtime's opening reads (maker, the design's file and
// version, ConfigLines.h), the frame wait's time-out ("ZU_TIMEOUT"), then one
// "full path=value;" line per readable and writable design parameter. The runtime appends a section "[tavrik5]" of its
// own, which a load skips. Written through a temporary file and a rename, so
// a failed save never leaves half a file; a load sets every line it
// understands and reports the first failure.
#include "ConfigLines.h"
#include "ReadBounds.h"
#include "FileOpen.h"
#include "OmsApplet.h"
#include "FileReplace.h"
#include "HalCalls.h"
#include "ValueGathering.h"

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
#include <vector>

namespace quon::sim::oms {

namespace {

constexpr int32_t FileError = -101;
constexpr const char* TimeoutKey = "ZU_TIMEOUT";
constexpr int32_t FileAccessDenied = -5001;
constexpr int32_t BadConfigFile = -5000;

// The value in text form; 0, or the code of the read that failed.
int32_t valueText(HapDesign* design, int32_t index, int32_t type, std::string& text)
{
    char buffer[64];
    switch (type) {
    case 1:
    case 3: {
        int64_t v = 0;
        if (const int32_t r = QuonSimDesignGetParam(design, index, 3, &v, sizeof v); r != 0)
            return r;
        text = std::to_string(v);
        return 0;
    }
    case 2:
    case 4: {
        uint64_t v = 0;
        if (const int32_t r = QuonSimDesignGetParam(design, index, 4, &v, sizeof v); r != 0)
            return r;
        text = std::to_string(v);
        return 0;
    }
    case 5: {
        double v = 0;
        if (const int32_t r = QuonSimDesignGetParam(design, index, 5, &v, sizeof v); r != 0)
            return r;
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);  // shortest exact form
        if (ec != std::errc())
            return -2070;
        text.assign(buffer, end);
        return 0;
    }
    default:
        return -2070;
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

// One record of the design-tool runtime for a load that did not take every
// line (level 4: the runtime that called answers the failure). The runtime tries a failed load again at once: the same refusal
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

// The one error record of a save that did not gather every value.
void OmsApplet::recordSaveRefusal(const std::string& refusal)
{
    using namespace quon::tools::logging;
    const templates::patterns::LibraryInitController use;  // the loggers live while it does
    Logger& logger = Logging::getLogger("quon.sim.oms");
    if (logger.isEnabled(LevelError))
        logger.log(LevelError, threadRecord("Configuration not saved: " + refusal));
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
    const char* name = static_cast<const char*>(HapGetUserInfoByName(design_, HAP_INFO_DESIGN_NAME));
    const std::string header = configHeader(name ? name : "design", designFileForConfig(), designVersion(design_));
    if (header.empty()) {
        errno = 0;
        return fail(FileAccessDenied);  // the opening could not read the design's file back
    }
    // Every value or no file: a value that cannot be read answers its code.
    quon::templates::platform::ValueGathering gathered;
    gathered.append(header);
    uint32_t timeout = 0;  // the runtime stand-in's own writable parameter
    if (const int32_t r = getParameter(OMS_ID_TIMEOUT, &timeout, 0, 2); r != 0)
        gathered.fail(r, TimeoutKey);
    else
        gathered.append(settingLine(TimeoutKey, std::to_string(timeout)));
    const int32_t count = HapGetNrOfParameter(design_);
    if (count < 0)  // no count, no list of values: the file would hold the timeout alone
        gathered.fail(count, "the design's parameters", "their number could not be read");
    for (int32_t index = 0; index < count && !gathered.failed(); ++index) {
        QuonSimParamInfo info{};
        constexpr uint32_t readWrite = QUON_SIM_PARAM_READABLE | QUON_SIM_PARAM_WRITABLE;
        if (const int32_t r = QuonSimDesignParamInfo(design_, index, &info); r != 0) {
            gathered.fail(r, "parameter " + std::to_string(index), "its description could not be read");
            break;
        }
        if ((info.flags & readWrite) != readWrite)
            continue;
        std::string text;
        if (const int32_t r = info.type == 6 ? getDesignText(index, text) : valueText(design_, index, info.type, text);
            r != 0)
            gathered.fail(r, info.fullName);
        else if (text.find('\n') != std::string::npos)
            gathered.fail(-2070, info.fullName, "its text holds a line end, which no line can keep");
        else
            gathered.append(settingLine(info.fullName, text));
    }
    const auto text = gathered.take();
    if (!text) {
        // A board held by another process is named by the runtime, which knows the holder.
        if (gathered.failure()->code != -27) {
            const std::string refusal = std::string(path) + ": " + gathered.failure()->text();
            recordSaveRefusal(refusal);
            if (runtime_)  // the runtime's export writes the call's one record with it
                runtime_->setError(gathered.failure()->code, ("Configuration not saved: " + refusal).c_str());
        }
        errno = 0;
        return fail(gathered.failure()->code);
    }
    // Written beside the old file and put in its place whole: a failed save keeps the old configuration.
    const auto written = quon::templates::platform::replaceFile(path, *text);
    errno = written.error;
    return written.ok() ? 0 : fail(FileError);
}

int32_t OmsApplet::loadConfig(const char* path)
{
    if (!path || !*path)
        return fail(-2070);
    quon::templates::platform::PlainFileInput file(path, quon::templates::platform::kConfigurationFile);
    if (!file)
        return fail(FileError);
    int32_t firstFailure = 0;
    std::string firstRefusal;
    int32_t moreRefusals = 0;
    const std::vector<DesignSetting> settings = readDesignSettings(file);
    if (file.refusal() != quon::templates::platform::NotPlain::none) {
        const std::string refusal = quon::templates::platform::refusedFileText(path, file.refusal());
        recordRefusal(refusal);
        if (runtime_)
            runtime_->setError(BadConfigFile, ("Configuration not loaded: " + refusal).c_str());
        return fail(BadConfigFile);
    }
    // A save writes ZU_TIMEOUT at least: a file without one setting is no
    // configuration of a design (another kind of file), and a load of it
    // would set nothing and say nothing.
    if (settings.empty()) {
        const std::string refusal = std::string(path) + " holds no setting of the design (a line \"full path=value;\")";
        recordRefusal(refusal);
        if (runtime_)
            runtime_->setError(BadConfigFile, ("Configuration not loaded: " + refusal).c_str());
        return fail(BadConfigFile);
    }
    for (const DesignSetting& setting : settings) {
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
    if (firstFailure < 0 && runtime_)
        runtime_->setError(firstFailure, ("Configuration not loaded whole: " + firstRefusal).c_str());
    return firstFailure < 0 ? fail(firstFailure) : 0;
}

}  // namespace quon::sim::oms
