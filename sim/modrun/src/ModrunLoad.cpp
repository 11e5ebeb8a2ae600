// Loading and unloading designs, and what identifies a design.
#include "Logging.h"
#include "DesignFiles.h"
#include "ModrunCommon.h"

#include "NeverDestroyed.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <pthread.h>

namespace quon::sim::modrun {
namespace {

// The last error text of each thread that had one. Not a thread_local: the
// main thread's would be destroyed before the atexit handlers, which may
// still open designs; and never destroyed, for the same reason.
struct LastErrors {
    std::mutex mutex;
    // Must be a container whose elements stay put when other threads insert: lastError hands out a
    // pointer into it after unlocking.
    std::map<pthread_t, std::string> texts;
};

LastErrors& lastErrors()
{
    static quon::templates::NeverDestroyed<LastErrors> errors;
    return *errors;
}

// Registering is the last step of a load, so a refused document never gets a handle.
HapDesign* publish(std::shared_ptr<const DesignDocument> doc, std::string path, HapItemFilter filter)
{
    return registry::add(std::make_shared<LoadedDesign>(std::move(doc), std::move(path), filter));
}

// Copies the terminator too, so a path of 5 characters takes 6 bytes. Gives null when malloc
// fails.
char* heapCopy(const std::string& s)
{
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

}  // namespace

// Replaces the calling thread's text, which ends the life of any pointer lastError gave that
// thread earlier. Successful calls do not clear the text, so it is meaningful only straight after
// a failure.
void setLastError(std::string text)
{
    LastErrors& errors = lastErrors();
    std::lock_guard<std::mutex> guard(errors.mutex);
    errors.texts[::pthread_self()] = std::move(text);
}

// A thread without a failure so far gets an empty string, not null, because the lookup creates its
// entry.
const char* lastError()
{
    LastErrors& errors = lastErrors();
    std::lock_guard<std::mutex> guard(errors.mutex);
    // The text stays where it is until this thread sets another.
    return errors.texts[::pthread_self()].c_str();
}

// The returned shared pointer keeps the design alive for the caller's whole query, even if another
// thread unloads the handle meanwhile.
std::shared_ptr<LoadedDesign> lookup(const HapDesign* design)
{
    auto d = registry::find(design);
    if (!d)
        setLastError("modrun: invalid design handle");
    return d;
}

// Resolves the name, reads and parses the file, then registers the design. Each step that fails
// sets its own error text and returns null before pathOut is touched.
HapDesign* loadFromFile(const char* name, int boardType, HapItemFilter filter, char** pathOut)
{
    if (!name || !*name) {
        setLastError("modrun: no design file name given");
        return nullptr;
    }
    auto path = resolveDesignPath(name, boardType);
    if (!path) {
        setLastError(std::string("Design file ") + name + ": not found (" + designSearchPlaces(name) + ")");
        return nullptr;
    }
    ParseResult r = readDesignFile(*path);
    if (!r.document) {
        setLastError(std::move(r.error));
        return nullptr;
    }
    // The path is copied into the design here, not moved, because pathOut still needs it below. If
    // that later copy fails for lack of memory, the load still succeeds and pathOut receives null.
    HapDesign* h = publish(std::move(r.document), *path, filter);
    if (pathOut)
        *pathOut = heapCopy(*path);
    return h;
}

// The design gets an empty path, and "memory" stands in for a file name in the parser's messages.
HapDesign* loadFromMemory(const void* data, size_t size, HapItemFilter filter)
{
    if (!data || size == 0) {
        setLastError("Design document memory: no data given");
        return nullptr;
    }
    ParseResult r = parseDesignDocument(std::string_view(static_cast<const char*>(data), size), "memory");
    if (!r.document) {
        setLastError(std::move(r.error));
        return nullptr;
    }
    return publish(std::move(r.document), std::string(), filter);
}

}  // namespace quon::sim::modrun

using namespace quon::sim::modrun;

extern "C" {

const char* HapGetLastErrorText(void)
{
    return lastError();
}

// The unnamed last argument is ignored, here and in the other load entries.
HapDesign* HapLoadHapFileWithType(const char* path, int boardType, int)
{
    return guarded<HapDesign*>(nullptr, [&] { return loadFromFile(path, boardType, nullptr, nullptr); });
}

// On success name receives a malloc'ed path that the caller must release; it may be null when the
// path is not wanted.
HapDesign* HapLoadHapFileWithTypeEx(const char* path, char** name, int boardType, int)
{
    return guarded<HapDesign*>(nullptr, [&] { return loadFromFile(path, boardType, nullptr, name); });
}

HapDesign* HapLoadHapFileWithTypeFiltered(const char* path, int boardType, int, HapItemFilter filter)
{
    return guarded<HapDesign*>(nullptr, [&] { return loadFromFile(path, boardType, filter, nullptr); });
}

HapDesign* HapLoadDesignFromBuffer(const void* data, size_t size, int)
{
    return guarded<HapDesign*>(nullptr, [&] { return loadFromMemory(data, size, nullptr); });
}

HapDesign* HapLoadDesignFromBufferFiltered(const void* data, size_t size, int, HapItemFilter filter)
{
    return guarded<HapDesign*>(nullptr, [&] { return loadFromMemory(data, size, filter); });
}

HapDesign* HapFirmwareTrampoline(int major, int minor)
{
    return guarded<HapDesign*>(nullptr, [&]() -> HapDesign* {
        // Negative numbers are refused before the cast, since -1 would otherwise become version
        // 4294967295. Only a failed search gets the text below; a file that is found but refused
        // keeps the text set by loadFromFile.
        auto path = major >= 0 && minor >= 0 ? findFirmwareDesign(uint32_t(major), uint32_t(minor)) : std::nullopt;
        if (!path) {
            setLastError("modrun: no firmware design for version " + std::to_string(major) + "." + std::to_string(minor));
            return nullptr;
        }
        return loadFromFile(path->c_str(), 0, nullptr, nullptr);
    });
}

// Removes the handle from the registry, so a second unload of the same handle returns
// kInvalidHandle. The design itself is destroyed once queries still running on it have finished.
int HapUnloadHapFile(HapDesign* design)
{
    return guarded<int>(kInvalidHandle, [&] {
        if (registry::remove(design))
            return 0;
        setLastError("modrun: invalid design handle");
        return kInvalidHandle;
    });
}

HapDesign* modrunOpenDesignFile(const char* name, int boardType, int)
{
    return guarded<HapDesign*>(nullptr, [&] { return loadFromFile(name, boardType, nullptr, nullptr); });
}

HapDesign* modrunOpenDesignFromMemory(const void* data, size_t length, int)
{
    return guarded<HapDesign*>(nullptr, [&] { return loadFromMemory(data, length, nullptr); });
}

int modrunCloseDesign(HapDesign* design)
{
    return HapUnloadHapFile(design);
}

// The text belongs to the design's document, so the pointer must not be used after the design is
// unloaded. The same holds for the other entries here that return a pointer into a design.
const char* HapGetId(HapDesign* design)
{
    return withDesign<const char*>(design, nullptr, [](LoadedDesign& d) { return d.doc().designId.c_str(); });
}

// Gives 0 for an applet and 1 for every other kind; a bad handle gives a negative code instead.
int HapGetDesignTyp(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle,
                           [](LoadedDesign& d) { return d.doc().kind == DesignKind::Applet ? 0 : 1; });
}

int HapGetDesignVersion(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return d.doc().designVersion; });
}

int HapGetDesignVersionNumber(HapDesign* design, int* version, int* revision)
{
    // Either output may be null when the caller wants only the other.
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        if (version)
            *version = d.doc().designVersion;
        if (revision)
            *revision = d.doc().designRevision;
        return 0;
    });
}

int HapGetRequiredFixedVersion(HapDesign* design, int* major, int* minor)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        // A design that states no requirement gives kNotFound and leaves both outputs unchanged.
        const auto& v = d.doc().requiredFixedVersion;
        if (!v)
            return kNotFound;
        if (major)
            *major = int(v->first);
        if (minor)
            *minor = int(v->second);
        return 0;
    });
}

const char* HapGetRuntimeVersion(HapDesign* design)
{
    return withDesign<const char*>(design, nullptr, [](LoadedDesign& d) {
        return d.doc().runtimeVersion.empty() ? nullptr : d.doc().runtimeVersion.c_str();
    });
}

// Callers should compare the result with 1: a bad handle gives -6, which also counts as true in a
// plain test.
int HapSupportsOs(HapDesign* design, int platform)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        for (int32_t p : d.doc().platforms)
            if (p == platform)
                return 1;
        return 0;
    });
}

// An empty folder is reported as null, so callers have one case to check.
const char* HapGetOperatorDir(HapDesign* design)
{
    return withDesign<const char*>(design, nullptr, [](LoadedDesign& d) {
        return d.operatorDir().empty() ? nullptr : d.operatorDir().c_str();
    });
}

int HapGetDesignLength(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return int(d.doc().source.size()); });
}

// Gives the document's source bytes; their count comes from HapGetDesignLength.
const void* HapGetDesignData(HapDesign* design)
{
    return withDesign<const void*>(design, nullptr, [](LoadedDesign& d) { return d.doc().source.data(); });
}

int HapGetMaxConfigIndex(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return d.doc().maxConfigIndex(); });
}

const char* HapGetConfigIdAt(HapDesign* design, int index)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        // Matches the index stored in the config, not its position in the list. If several configs
        // share an index, the first one's id is returned. A negative index must be excluded before
        // the cast turns it into a large valid number.
        for (const ConfigDef& c : d.doc().configs)
            if (index >= 0 && c.index == uint32_t(index))
                return c.id.c_str();
        return nullptr;
    });
}

const void* HapGetConfigData(HapDesign* design, int index, int boardType, uint32_t* size)
{
    return withDesign<const void*>(design, nullptr, [&](LoadedDesign& d) -> const void* {
        const ConfigDef* c = index >= 0 ? d.doc().findConfig(uint32_t(index), boardType) : nullptr;
        // A missing config sets the size to 0, but an invalid handle never gets this far and
        // leaves it unchanged. Callers should therefore check the returned pointer before the
        // size.
        if (size)
            *size = c ? uint32_t(c->data.size()) : 0;
        return c ? c->data.c_str() : nullptr;
    });
}

}  // extern "C"

// Called only from another library's exports (the design loader's stand-in: the runtime answers its callers).
QUON_LOGGING_BELOW_ANOTHER_LIBRARY
