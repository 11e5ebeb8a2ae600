// Configuration files of a simulated design: one "full path=value" line per
// readable and writable design parameter under a "[design name]" section.
// The runtime appends a section "[tavrik5]" of its own, which a load skips.
// Written through a temporary file and a rename, so a failed save never
// leaves half a file; a load sets every line it understands and reports the
// first failure.
#include "OmsApplet.h"

#include "quon_sim_modrun.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace quon::sim::oms {

namespace {

constexpr int32_t FileError = -101;

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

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

}  // namespace

int32_t OmsApplet::saveConfig(const char* path)
{
    if (!path || !*path)
        return fail(-2070);
    std::ostringstream out;
    const char* name = static_cast<const char*>(HapGetUserInfoByName(design_, HAP_INFO_DESIGN_NAME));
    out << "[" << (name ? name : "design") << "]\n";
    const int32_t count = std::max(HapGetNrOfParameter(design_), 0);
    for (int32_t index = 0; index < count; ++index) {
        QuonSimParamInfo info{};
        constexpr uint32_t readWrite = QUON_SIM_PARAM_READABLE | QUON_SIM_PARAM_WRITABLE;
        if (QuonSimDesignParamInfo(design_, index, &info) != 0 || (info.flags & readWrite) != readWrite)
            continue;
        std::string text;
        if (info.type == 6 ? getDesignText(index, text) == 0 : valueText(design_, index, info.type, text))
            if (text.find('\n') == std::string::npos)
                out << info.fullName << "=" << text << "\n";
    }
    const std::string temporary = std::string(path) + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush())
            return std::remove(temporary.c_str()), fail(FileError);
    }
    if (std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return fail(FileError);
    }
    return 0;
}

int32_t OmsApplet::loadConfig(const char* path)
{
    if (!path || !*path)
        return fail(-2070);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail(FileError);
    int32_t firstFailure = 0;
    bool runtimeSection = false;  // "[tavrik5]" holds the runtime's keys, not the design's
    std::string line;
    while (std::getline(file, line)) {
        line = trim(line);
        if (!line.empty() && line[0] == '[') {
            runtimeSection = line == "[tavrik5]";
            continue;
        }
        if (line.empty() || line[0] == '#' || line[0] == ';' || runtimeSection)
            continue;
        const size_t equals = line.find('=');
        int32_t result = -2070;
        if (equals != std::string::npos) {
            const std::string key = trim(line.substr(0, equals));
            const int32_t index = QuonSimDesignParamIndex(design_, key.c_str());
            QuonSimParamInfo info{};
            if (index >= 0 && QuonSimDesignParamInfo(design_, index, &info) == 0)
                result = setFromText(design_, index, info.type, trim(line.substr(equals + 1)));
        }
        if (result < 0 && firstFailure == 0)
            firstFailure = result;
    }
    return firstFailure < 0 ? fail(firstFailure) : 0;
}

}  // namespace quon::sim::oms
