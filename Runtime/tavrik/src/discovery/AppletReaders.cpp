/*
 * Turns one applet file into an AppletRecord, either by questioning a loaded library through its
 * Info export or by loading a hardware-applet design and reading the data stored in it. For a
 * library, one InfoAsker is passed through the steps for the design image, the capabilities and
 * the tags, and all of them write to the same record; later steps refine or overrule earlier ones,
 * so their order matters. For a design, the board type is checked first, and the record is filled
 * while the design stays loaded. Reading a library runs its code and does not itself check where
 * the file lies, so isInstalledAppletLibrary has to be asked beforehand.
 */
#include "discovery/AppletReaders.h"

#include "ModrunBinding.h"
#include "SharedLibrary.h"
#include "core/ApiThreadState.h"
#include "core/AppletCall.h"
#include "discovery/AppletRecordCache.h"
#include "hap/OmsRtInterfaceImpl.h"

#include <outside/modrun.h>
#include <tavrik5_applet.h>
#include <tavrik5_errors.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace quon::runtime {

using templates::platform::SharedLibrary;
namespace fs = std::filesystem;

namespace {

// Items of a design that discovery never needs (the bitstreams and big data
// blocks); the hardware-applet runtime leaves them out of the loaded design.
int hardwareAppletFileFilter(uint32_t item)
{
    switch (item) {
    case 0x8150084: case 0x8150120: case 0x8151080: case 0x8154000: case 0x8155000:
    case 0x8156000: case 0x8156001: case 0x8156010: case 0x8159000:
        return 0;
    default:
        return 1;
    }
}

// Drops fewer items than the filter above, and is used for the design image that a library holds
// in memory.
int designImageFilter(uint32_t item) { return item == 0x8150084 || item == 0x8156000 || item == 0x8156001 ? 0 : 1; }

// The numbers of a version text: "5.8.2-81495" gives 5, 8, 2, 81495.
std::vector<uint64_t> versionNumbers(const char* text)
{
    // Everything that is not a digit only separates numbers, so a text without digits gives an
    // empty list.
    std::vector<uint64_t> numbers;
    const char* p = text;
    const char* end = text + std::strlen(text);
    while (p < end) {
        // The cast matters: isdigit is undefined for negative values, which a plain char above 127
        // can have.
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        uint64_t value = 0;
        const auto [next, error] = std::from_chars(p, end, value);
        // A number that does not fit counts as the largest possible one, so as a requirement it is
        // not met by any ordinary version.
        numbers.push_back(error == std::errc() ? value : UINT64_MAX);
        p = next;
        while (p < end && std::isdigit(static_cast<unsigned char>(*p)))
            ++p;  // the rest of a number too long for 64 bits
    }
    return numbers;
}

// Info under the guard, with room for every answer an applet may give.
struct InfoAnswer {
    // The applet may leave value and text unset, so they start as 0 and null. The text is not
    // freed here; readers copy what they keep.
    int32_t result = 0;
    int32_t value = 0;
    const char* text = nullptr;
};

// Holds only the function pointer, so it must not be used after the library that exports Info is
// unloaded.
class InfoAsker {
public:
    explicit InfoAsker(ZuAppletInfoFn info) : info_(info) {}
    InfoAnswer operator()(int32_t code) const
    {
        InfoAnswer answer;
        answer.result = callAppletEntry_Info(info_, code, 0, 0, &answer.value, &answer.text);
        return answer;
    }
    // The text of a code answered with 0, or nothing.
    bool text(int32_t code, std::string& out) const
    {
        // When this gives false, out is untouched, so a default set beforehand survives.
        const InfoAnswer a = (*this)(code);
        if (a.result != 0 || !a.text)
            return false;
        out = a.text;
        return true;
    }
    // The text of a code the applet knows (any result but -2130), or nothing.
    bool knownText(int32_t code, std::string& out) const
    {
        // Looser than text(): an applet may answer with a non-zero result and still supply a valid
        // text.
        const InfoAnswer a = (*this)(code);
        if (a.result == ZU_ERR_NOT_IMPLEMENTED || !a.text)
            return false;
        out = a.text;
        return true;
    }

private:
    ZuAppletInfoFn info_;
};

void readDesignImage(const InfoAsker& ask, AppletRecord& record)
{
    const InfoAnswer image = ask(ZU_APPLET_INFO_DESIGN_IMAGE);
    // The size is checked for being positive before the cast to size_t, which would turn a
    // negative one into a huge length. Without an image there is no design that could ask for a
    // runtime, so the flag is set.
    if (image.result != 0 || image.value <= 0 || !image.text) {
        record.flags |= appletflags::RuntimeFits;
        return;
    }
    HapDesign* design =
        HapLoadDesignFromBufferFiltered(image.text, static_cast<size_t>(image.value), 0, &designImageFilter);
    if (!design)
        return;
    int version = 0, revision = 0;
    if (HapGetDesignVersionNumber(design, &version, &revision) == 0) {
        record.designVersion = version;
        record.designRevision = revision;
    }
    // The text belongs to the design, so every use of it stays before the unload below. A design
    // that names no runtime passes the check.
    const char* required = HapGetRuntimeVersion(design);
    if (runtimeVersionSatisfies(required))
        record.flags |= appletflags::RuntimeFits;
    if (required)
        record.requiredRuntimeVersion = required;
    int major = 0, minor = 0;
    if (HapGetRequiredFixedVersion(design, &major, &minor) == 0) {
        record.needsFixedVersion = 1;
        // Only the low 16 bits are kept: 0x10002 becomes 2.
        record.fixedMajor = major & 0xFFFF;
        record.fixedMinor = minor & 0xFFFF;
    }
    // Nothing between the load and this line returns early; a new return in between would have to
    // unload the design too.
    HapUnloadHapFile(design);
}

void readCapabilities(const InfoAsker& ask, AppletRecord& record)
{
    auto nonZero = [&](int32_t code) { return ask(code).result != 0; };  // -2130 (unknown) counts too
    uint64_t caps = 0;
    if (nonZero(0x350))
        caps |= appletcaps::Colour;
    if (nonZero(0xB00))
        caps |= appletcaps::AreaScan;
    if (nonZero(0xA00))
        caps |= appletcaps::Info0A00;
    if (nonZero(0xC00))
        caps |= appletcaps::Info0C00;
    if (nonZero(0xD00))
        caps |= appletcaps::Info0D00;
    // Plain is a fallback for applets with none of the listed bits. The answer to 0x410 is asked
    // for afterwards and so has no influence on it.
    if (!(caps & (appletcaps::Plain | appletcaps::Info0C00 | appletcaps::Info0D00 | 0x80)))
        caps |= appletcaps::Plain;
    // Needs exactly 1, so here, unlike with nonZero, an applet that does not know the code does
    // not get the bit.
    if (ask(0x410).result == 1)
        caps |= appletcaps::Info0410;
    // Added to the bits already present. For a library these are first guesses: applyAppletTags
    // runs later and can clear Colour and AreaScan again.
    record.capabilities |= caps;
}

// A user information of a design as a number: numbers as they are, texts
// when they hold a decimal number.
std::optional<int64_t> numberInfo(HapDesign* design, const char* name)
{
    const void* data = HapGetUserInfoByName(design, name);
    if (!data)
        return std::nullopt;
    const int type = HapGetUserInfoTypByName(design, name);
    if (type == HAP_USERINFO_NUMBER) {
        uint32_t value = 0;
        // Copied bytewise, since the data comes as an untyped pointer with no promise of
        // alignment. The value is unsigned, so 0xFFFFFFFF gives 4294967295 and not -1.
        std::memcpy(&value, data, sizeof value);
        return value;
    }
    if (type == HAP_USERINFO_TEXT) {
        const char* text = static_cast<const char*>(data);
        const char* end = text + std::strlen(text);
        int64_t value = 0;
        // The whole text must be the number: "12" gives 12 and "-3" gives -3, but "12a", " 12" and
        // an empty text give nothing.
        const auto [next, error] = std::from_chars(text, end, value);
        if (error == std::errc() && next == end && next != text)
            return value;
    }
    return std::nullopt;
}

std::string textInfo(HapDesign* design, const char* name)
{
    const void* data = HapGetUserInfoByName(design, name);
    // Number data has no terminating zero, so reading it as a text would run past its end.
    if (!data || HapGetUserInfoTypByName(design, name) == HAP_USERINFO_NUMBER)
        return {};
    return static_cast<const char*>(data);
}

std::string designToolVersion(HapDesign* design)
{
    const char* parts[] = {HAP_INFO_OMS_VERSION, HAP_INFO_OMS_REVISION, HAP_INFO_OMS_BUILD};
    // The kind of the first part decides how all three are read; if it is neither number nor text,
    // no version can be built.
    const int type = HapGetUserInfoTypByName(design, HAP_INFO_OMS_VERSION);
    if (type != HAP_USERINFO_NUMBER && type != HAP_USERINFO_TEXT)
        return "n/a";
    // Parts 5, 8 and 2 give "OM 5.8.2"; if the middle one is missing, the result is "OM 5.0.2", so
    // the positions keep their meaning.
    std::string version = "OM ";
    for (const char* part : parts) {
        if (part != parts[0])
            version += '.';
        // A part of the other kind counts as missing: a short text read as a
        // number, or a number read as a text, would run past its data.
        const void* data = HapGetUserInfoTypByName(design, part) == type ? HapGetUserInfoByName(design, part) : nullptr;
        if (type == HAP_USERINFO_NUMBER) {
            uint32_t value = 0;
            if (data)
                std::memcpy(&value, data, sizeof value);
            version += std::to_string(value);
        } else {
            version += data ? static_cast<const char*>(data) : "0";
        }
    }
    return version;
}

std::string supportedPlatforms(HapDesign* design)
{
    static const std::pair<int, const char*> platforms[] = {
        {HAP_PLATFORM_WINDOWS_IA32, "Windows/IA32"}, {HAP_PLATFORM_LINUX_IA32, "Linux/IA32"},
        {HAP_PLATFORM_QNX_IA32, "QNX/IA32"},         {HAP_PLATFORM_DARWIN_IA32, "Darwin/IA32"},
        {HAP_PLATFORM_WINDOWS_AMD64, "Windows/x64"}, {HAP_PLATFORM_LINUX_AMD64, "Linux/x64"},
        {HAP_PLATFORM_DARWIN_AMD64, "Darwin/x64"}};
    std::string list;
    for (const auto& [id, name] : platforms)
        if (HapSupportsOs(design, id) == 1) {
            if (!list.empty())
                list += ", ";
            list += name;
        }
    return list;
}

// Board types that take designs without a configuration id.
bool takesDesignsWithoutConfigId(int32_t boardType)
{
    return (boardType >= 2624 && boardType <= 2629) || boardType == 2881 || boardType == 2882 || boardType == 3650 ||
           boardType == 3652;
}

}  // namespace

bool runtimeVersionSatisfies(const char* required)
{
    if (!required)
        return true;
    // Compared number by number from the left, the shorter list filled up with zeros. A runtime
    // "5.10" satisfies "5.9", because 10 is above 9 as a number, but "5.8.2" does not satisfy
    // "5.8.2-7", where 0 stands against 7. A requirement without digits is met.
    const std::vector<uint64_t> have = versionNumbers(hap::RuntimeVersionText);
    const std::vector<uint64_t> need = versionNumbers(required);
    const std::size_t n = std::max(have.size(), need.size());
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t h = i < have.size() ? have[i] : 0;
        const uint64_t w = i < need.size() ? need[i] : 0;
        if (h != w)
            return h > w;
    }
    return true;
}

std::string appletBaseName(const std::string& path)
{
    std::string name = fileNamePart(path);
    // Only the last extension goes: "b/libX.v2.so" gives "libX.v2". This is the name findItem
    // compares when asked for a bare name without extension.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// Takes the tags by value because it may extend them. Its verdict on Colour and AreaScan overrules
// what the record held before, so it must run after readCapabilities.
void applyAppletTags(AppletRecord& record, std::string tags)
{
    const bool linked = tags.find("interface=cxp") != std::string::npos ||
                        tags.find("interface=clhs") != std::string::npos ||
                        tags.find("interface=gige") != std::string::npos;
    // A linked interface without its own lag tag gets one link: "interface=cxp,type=line" becomes
    // "interface=cxp,type=line,lag=1". This comes before the tags are stored, so the record shows
    // the addition, and the search for lag further down finds it.
    if (linked && tags.find("lag=") == std::string::npos)
        tags += ",lag=1";
    record.tags = tags;
    if (tags.find("family=blob") != std::string::npos)
        record.capabilities |= appletcaps::Blob;

    // The defaults take effect when a tag is missing: tags without type set AreaScan, and tags
    // without color clear Colour. A tag given twice keeps its last value.
    std::map<std::string, std::string> pairs{{"type", "area"}, {"color", "gray"}};
    std::size_t start = 0;
    // With start equal to the size, substr still gives an empty item, which is skipped for lack of
    // '='. After the last item start is one past the size, where substr would throw, so the loop
    // must end there.
    while (start <= tags.size()) {
        std::size_t end = tags.find(',', start);
        if (end == std::string::npos)
            end = tags.size();
        const std::string item = tags.substr(start, end - start);
        const std::size_t equals = item.find('=');
        // Only items with exactly one '=' count; "a" and "a=b=c" are passed over.
        if (equals != std::string::npos && item.find('=', equals + 1) == std::string::npos) {
            const std::string key = item.substr(0, equals);
            const std::string value = item.substr(equals + 1);
            pairs[key] = value;
            if (key == "family" && value == "acquisition")
                record.capabilities |= appletcaps::Acquisition;
        }
        start = end + 1;
    }
    // A type other than area or line leaves the bit as it was, and the same goes for an unknown
    // color below.
    if (pairs["type"] == "area")
        record.capabilities |= appletcaps::AreaScan;
    else if (pairs["type"] == "line")
        record.capabilities &= ~appletcaps::AreaScan;
    if (pairs["color"] == "gray")
        record.capabilities &= ~appletcaps::Colour;
    else if (pairs["color"] == "rgb" || pairs["color"] == "bayer")
        record.capabilities |= appletcaps::Colour;

    if (tags.find("lag=1") != std::string::npos)
        record.linkAggregation = 1;
    else if (tags.find("lag=2") != std::string::npos)
        record.linkAggregation = 2;
    else if (tags.find("lag=4") != std::string::npos)
        record.linkAggregation = 4;
}

// Fails closed: no installation directory, a file that does not exist or a path that cannot be
// resolved all give false.
bool isInstalledAppletLibrary(const std::string& path, const char* installDir)
{
    if (!installDir)
        return false;
    std::error_code error;
    // Resolves links, so the test below applies to where the file really is and not to where a
    // link to it lies.
    const fs::path file = fs::canonical(path, error);
    if (error)
        return false;
    // The root is resolved as well; if the installation directory is reached through a link, the
    // two paths would otherwise share no common start.
    const fs::path root = fs::weakly_canonical(fs::path(installDir) / "dll", error);
    if (error)
        return false;
    // With the root /opt/q/dll, the file /opt/q/dll/b/libX.so gives "b/libX.so" and passes, while
    // /opt/q/dll2/libX.so gives "../dll2/libX.so" and fails. A comparison of leading characters
    // would have let the second one through.
    const fs::path relative = file.lexically_relative(root);
    return !relative.empty() && relative.is_relative() && *relative.begin() != "..";
}

std::unique_ptr<AppletRecord> unreadableLibraryRecord(const std::string& path)
{
    auto record = std::make_unique<AppletRecord>();
    record->path = path;
    // Keeps the extension, unlike the readers below, so findItem finds this record by "libX.so"
    // but not by "libX". The Read flag is not set either, which tells it from a record that was
    // read.
    record->baseName = fileNamePart(path);
    fileStamp(path, record->fileTime, record->fileSize);
    return record;
}

std::unique_ptr<AppletRecord> readDllAppletInfo(int32_t, const std::string& path)
{
    // Has to stay in scope for the whole method, since the Info pointer and the texts it returns
    // come from this library. Whatever goes into the record must be a copy.
    SharedLibrary library(path, true, true);
    const auto info = library.function<ZuAppletInfoFn>("Info");
    if (!info)
        return nullptr;
    const InfoAsker ask(info);
    auto record = std::make_unique<AppletRecord>();
    record->path = path;
    record->baseName = appletBaseName(path);
    ask.text(ZU_APPLET_INFO_BITSTREAM_ID, record->bitstreamId);
    ask.text(ZU_APPLET_INFO_NAME, record->displayName);
    ask.text(ZU_APPLET_INFO_DESIGN_ID, record->designId);
    readDesignImage(ask, *record);

    const InfoAnswer versionText = ask(ZU_APPLET_INFO_VERSION_TEXT);
    if (versionText.result != ZU_ERR_NOT_IMPLEMENTED && versionText.text) {
        record->version = versionText.text;
    } else {
        // The number is the result itself, with the major part in the upper 16 bits: 0x00050008
        // gives "5.8".
        const int32_t number = ask(ZU_APPLET_INFO_VERSION_NUMBER).result;
        record->version = std::to_string(number >> 16) + "." + std::to_string(number & 0xFFFF);
    }
    record->portCount = ask(0x750).result;
    record->dmaChannels = ask(ZU_APPLET_INFO_DMA_COUNT).result;
    readCapabilities(ask, *record);
    // Zero and negative answers, among them -2130 for an unknown code, become 1.
    const int32_t count = ask(0x810).result;
    record->count810 = count > 0 ? count : 1;

    // Placed between the capabilities, which the tags correct, and the category, whose default
    // depends on the corrected AreaScan bit.
    std::string tags;
    if (ask.knownText(ZU_APPLET_INFO_CAPABILITY_TAGS, tags))
        applyAppletTags(*record, tags);
    record->platforms = DiscoveryPlatformName;
    if (!ask.knownText(ZU_APPLET_INFO_DESCRIPTION, record->description))
        record->description = "Lumvar";
    if (!ask.knownText(ZU_APPLET_INFO_CATEGORY, record->category))
        record->category = (record->capabilities & appletcaps::AreaScan) ? "Lumvar:Area" : "Lumvar:Line";
    // Only the first occurrence is replaced: "Kestril Applets:Area" becomes "KestrilApplets:Area".
    const std::size_t oldName = record->category.find("Kestril Applets");
    if (oldName != std::string::npos)
        record->category.replace(oldName, std::strlen("Kestril Applets"), "KestrilApplets");

    // The length comes from value, so the icon may contain zero bytes. A negative length is
    // treated as 0 and gives an empty icon, not a range that runs backwards.
    const InfoAnswer icon = ask(ZU_APPLET_INFO_ICON);
    if (icon.text) {
        const int32_t size = std::max(icon.value, 0);
        record->icon.emplace(icon.text, icon.text + size);
        record->iconSize = size;
    }
    // AppletIterator::addItem compares this time and size to tell whether a file it already lists
    // has changed.
    fileStamp(path, record->fileTime, record->fileSize);
    record->flags |= appletflags::Read | appletflags::RunsOnPlatform;

    // The applet's own statement of the runtime it needs wins over its design's.
    const InfoAnswer runtime = ask(ZU_APPLET_INFO_RUNTIME_VERSION);
    if (runtime.result != 0 || !runtime.text) {
        record->flags |= appletflags::RuntimeFits;
    } else {
        record->flags &= ~appletflags::RuntimeFits;
        if (runtimeVersionSatisfies(runtime.text))
            record->flags |= appletflags::RuntimeFits;
        record->requiredRuntimeVersion = runtime.text;
    }
    record->capabilities |= appletcaps::ReadFromFile;
    return record;
}

std::unique_ptr<AppletRecord> readHapAppletInfo(int32_t, const std::string& path, int32_t boardType, int32_t* failure)
{
    HapDesign* design = HapLoadHapFileWithTypeFiltered(path.c_str(), 0, 0, &hardwareAppletFileFilter);
    if (!design) {
        if (failure)
            *failure = ZU_ERR_HAP_NOT_LOADED;
        // Recorded here, whereas the refusal for the board type below only fills failure and
        // leaves the recording to the caller.
        recordLastError(nullptr, ZU_ERR_HAP_NOT_LOADED);
        return nullptr;
    }
    // Unloads the design on every way out, including the early return below and exceptions. The
    // texts taken from the design therefore have to be copied into the record before the method
    // ends.
    struct Unload {
        HapDesign* design;
        ~Unload() { HapUnloadHapFile(design); }
    } unload{design};

    // A missing or unreadable entry gives an empty optional, which is not equal to 1, so the
    // design counts as not generic.
    const bool generic = numberInfo(design, HAP_INFO_GENERIC) == 1;
    const char* configId = HapGetConfigIdAt(design, 0);
    // One of three things is enough: a configuration id, the generic mark or a listed board type.
    // A design with neither id nor mark is accepted for type 2627 and refused for 2630.
    if (!configId && !generic && !takesDesignsWithoutConfigId(boardType)) {
        if (failure)
            *failure = ZU_ERR_INCOMPATIBLE_BOARD_TYPE;
        return nullptr;
    }

    auto record = std::make_unique<AppletRecord>();
    if (configId)
        record->bitstreamId = configId;
    record->path = path;
    record->baseName = appletBaseName(path);
    record->displayName = textInfo(design, HAP_INFO_DESIGN_NAME);
    if (const char* id = HapGetId(design))
        record->designId = id;
    int version = 0, revision = 0;
    if (HapGetDesignVersionNumber(design, &version, &revision) == 0) {
        record->designVersion = version;
        record->designRevision = revision;
    }
    record->count810 = 1;
    record->version = designToolVersion(design);
    // A design that does not state its DMA channels or ports, or not as a number, is taken to have
    // one of each.
    record->dmaChannels = static_cast<int32_t>(numberInfo(design, HAP_INFO_NR_OF_DMAS).value_or(1));
    record->portCount = static_cast<int32_t>(numberInfo(design, HAP_INFO_NR_OF_PORTS).value_or(1));
    if (numberInfo(design, HAP_INFO_IS_COLOR).value_or(0) != 0)
        record->capabilities |= appletcaps::Colour;
    if (numberInfo(design, HAP_INFO_IS_AREA).value_or(0) != 0)
        record->capabilities |= appletcaps::AreaScan;
    record->capabilities |= appletcaps::HardwareAppletFile;
    if (generic)
        record->capabilities |= appletcaps::Generic;
    record->platforms = supportedPlatforms(design);
    record->category = "Ormilo";
    record->description = "Ormilo";
    fileStamp(path, record->fileTime, record->fileSize);
    record->flags |= appletflags::Read;
    // Asked of the design, because a hardware-applet file loads on any platform; a library that
    // could be loaded and questioned has already shown that it runs here.
    if (HapSupportsOs(design, DiscoveryPlatformId) == 1)
        record->flags |= appletflags::RunsOnPlatform;
    const char* required = HapGetRuntimeVersion(design);
    if (runtimeVersionSatisfies(required))
        record->flags |= appletflags::RuntimeFits;
    if (required)
        record->requiredRuntimeVersion = required;
    int major = 0, minor = 0;
    if (HapGetRequiredFixedVersion(design, &major, &minor) == 0) {
        record->needsFixedVersion = 1;
        record->fixedMajor = major;
        record->fixedMinor = minor;
    }
    record->capabilities |= appletcaps::ReadFromFile;
    return record;
}

}  // namespace quon::runtime
