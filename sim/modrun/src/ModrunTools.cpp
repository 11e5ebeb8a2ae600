// File tools of the runtime (merging and stripping the per-board-type
// configurations of design files, scanning operator folders) and the FPGA
// type names.
#include "DesignFiles.h"
#include "FileOpen.h"
#include "ModrunCommon.h"
#include "FileReplace.h"

#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quon::sim::modrun;

namespace {

constexpr int kFileNotFound = -101;
constexpr int kDesignInvalid = -2050;
constexpr int kFileAccessDenied = -5001;

// A checked document as a JSON tree, so that the tools can rewrite it.
bool readTree(std::string_view text, const std::string& origin, Json::Value& root)
{
    ParseResult r = parseDesignDocument(text, origin);
    if (!r.document) {
        setLastError(r.error);
        return false;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

bool readTreeFromFile(const std::string& path, Json::Value& root, int& error)
{
    quon::templates::platform::PlainFileInput in(path, kDesignFile);
    if (!in) {
        setLastError("Design file " + path + ": not found");
        error = kFileNotFound;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const bool past = in.refusal() != quon::templates::platform::NotPlain::none;
    if (past || !readTree(text.str(), path, root)) {
        if (past)
            setLastError("Design file " + quon::templates::platform::refusedFileText(path, in.refusal()));
        error = kDesignInvalid;
        return false;
    }
    return true;
}

// Writes the tree to path through a temporary file in the same folder, after
// checking that the result is a valid design again.
int writeTree(const Json::Value& root, const std::string& path)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    const std::string text = Json::writeString(writer, root) + "\n";
    ParseResult check = parseDesignDocument(text, path);
    if (!check.document) {
        setLastError(check.error);
        return kDesignInvalid;
    }
    // The tree is held here whole (every file it came from was read or refused
    // before) and was checked as a design above: no value is read on the way.
    const auto written =
        quon::templates::platform::replaceFile(path, quon::templates::platform::GatheredText::fromWholeText(text));
    if (!written.ok()) {
        setLastError("Design file " + path + ": cannot write: " + written.text());
        return kFileAccessDenied;
    }
    return 0;
}

bool matches(const Json::Value& config, int boardType)
{
    return boardType == 0 || (config["boardType"].isInt() && config["boardType"].asInt() == boardType);
}

// Copies the source's configurations for boardType into the target file,
// replacing the target's configurations of the same index and board type.
int mergeInto(const std::string& target, const Json::Value& source, int boardType)
{
    Json::Value root;
    int error = 0;
    if (!readTreeFromFile(target, root, error))
        return error;
    std::set<std::pair<int, int>> added;
    Json::Value merged(Json::arrayValue);
    for (const Json::Value& c : source["configurations"])
        if (matches(c, boardType)) {
            added.insert({c["index"].asInt(), c["boardType"].asInt()});
            Json::Value copy = c;
            if (!copy.isMember("id"))
                copy["id"] = source["bitstreamId"];
            merged.append(copy);
        }
    if (added.empty()) {
        setLastError("modrun: the source design has no configuration for board type " + std::to_string(boardType));
        return kDesignInvalid;
    }
    for (const Json::Value& c : root["configurations"])
        if (!added.count({c["index"].asInt(), c["boardType"].asInt()}))
            merged.append(c);
    root["configurations"] = merged;
    return writeTree(root, target);
}

struct FpgaType {
    int code;
    const char* rbt;
    const char* dir;
};

// FPGA parts of the boards the runtime knows, by bitstream text.
constexpr FpgaType kFpgaTypes[] = {
    {1, "3s1600e", "xc3s1600e"},
    {2, "3s4000", "xc3s4000"},
    {3, "7k325t", "xc7k325t"},
    {4, "7k410t", "xc7k410t"},
    {5, "ku035", "xcku035"},
    {6, "ku060", "xcku060"},
};

}  // namespace

extern "C" {

int HapMergeFpgaDesign(const char* target, const char* source, int boardType)
{
    return guarded<int>(kDesignInvalid, [&] {
        if (!target || !source)
            return kFileNotFound;
        Json::Value src;
        int error = 0;
        if (!readTreeFromFile(source, src, error))
            return error;
        return mergeInto(target, src, boardType);
    });
}

int HapMergeFpgaDesignWithMem(const char* target, const void* data, size_t size, int boardType)
{
    return guarded<int>(kDesignInvalid, [&] {
        if (!target || !data || size == 0)
            return kFileNotFound;
        Json::Value src;
        if (!readTree(std::string_view(static_cast<const char*>(data), size), "memory", src))
            return kDesignInvalid;
        return mergeInto(target, src, boardType);
    });
}

int HapScanDllDir(const char* folder)
{
    return guarded<int>(kFileNotFound, [&] {
        std::error_code ec;
        if (!folder || !fs::is_directory(folder, ec))
            return kFileNotFound;
        int count = 0;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && it->path().extension() == ".so")
                ++count;
        return count;
    });
}

int HapStripConfigs(const char* source, const char* target, int boardType)
{
    return guarded<int>(kDesignInvalid, [&] {
        if (!source || !target)
            return kFileNotFound;
        Json::Value root;
        int error = 0;
        if (!readTreeFromFile(source, root, error))
            return error;
        Json::Value kept(Json::arrayValue);
        for (const Json::Value& c : root["configurations"])
            if (matches(c, boardType))
                kept.append(c);
        root["configurations"] = kept;
        return writeTree(root, target);
    });
}

int RBTstring2FPGAtype(const char* text)
{
    for (const FpgaType& t : kFpgaTypes)
        if (text && std::string_view(text) == t.rbt)
            return t.code;
    return kNotFound;
}

const char* FPGAtype2RBTstring(int fpgaType)
{
    for (const FpgaType& t : kFpgaTypes)
        if (t.code == fpgaType)
            return t.rbt;
    return nullptr;
}

const char* FPGA2dirname(int fpgaType)
{
    for (const FpgaType& t : kFpgaTypes)
        if (t.code == fpgaType)
            return t.dir;
    return nullptr;
}

}  // extern "C"
