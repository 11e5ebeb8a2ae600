/*
 * Finds an applet's shared library for a board, loads it and starts it, filling the handle record
 * on the way. Locating takes a text with a separator as a path and looks up a bare name in the
 * board type's folders below each search root. Opening then checks the mandatory exports, the
 * board type and the bitstream id before it runs Std_entry, so a misfit is refused before the
 * applet is initialised. Failures while opening also set the thread's last error, whereas locating
 * just returns its code.
 */
#include "applet/AppletLibrary.h"
#include "ReadBounds.h"
#include "FileSizeLimit.h"

#include "InstallDir.h"
#include "SharedLibrary.h"
#include "TavrikInitSingleton.h"
#include "applet/BoardChecks.h"
#include "core/HalRefusals.h"
#include "HalCalls.h"
#include "applet/CompareNoCase.h"
#include "boards/BoardTypes.h"
#include "core/ApiThreadState.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/ErrorTable.h"

#include <tavrik5_applet.h>
#include <tavrik5_errors.h>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quon::runtime {

using templates::platform::lookupExport;
using templates::platform::SharedLibrary;

namespace {

// Position of the last separator ('/', else '\'), or npos.
std::size_t separatorPosition(const std::string& text)
{
    // A backslash counts only when the text has no '/' at all: "a\b/c.so" yields 3, the position
    // of the '/'.
    const std::size_t slash = text.rfind('/');
    return slash != std::string::npos ? slash : text.rfind('\\');
}

bool endsWithNoCase(const std::string& text, const char* ending)
{
    const std::size_t n = std::strlen(ending);
    // The length test must come first, or a text shorter than the ending would be read from before
    // its start.
    return text.size() >= n && compareNoCase(text.c_str() + text.size() - n, ending) == 0;
}

// <directory>/dll/<folder>
std::string appletFolder(const std::string& directory, const char* folder)
{
    std::string path = directory;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "dll/" + folder;
}

// An empty result means not found. A null folder counts as that too, so callers can pass the
// folder lookup's result unchecked.
std::string existingCandidate(const std::string& directory, const char* folder, const std::string& file)
{
    if (!folder)
        return {};
    std::string candidate = appletFolder(directory, folder) + '/' + file;
    return fileExists(candidate.c_str()) ? candidate : std::string();
}

// Installation directory, then the two environment roots, each once.
std::vector<std::string> searchRoots()
{
    std::vector<std::string> roots;
    auto add = [&](const char* root) {
        // An empty root must be skipped: appletFolder would turn it into "/dll/..." at the top of
        // the file system.
        if (root && *root)
            roots.emplace_back(root);
    };
    add(templates::platform::getInstallDir());
    add(std::getenv("QUONDIR5_32"));
    add(std::getenv("QUONDIR5"));
    return roots;
}

// True when path (which exists) lies inside <root>/dll/ of a search root.
bool insideAppletFolders(const std::string& path)
{
    std::error_code error;
    // Links and ".." are resolved first, so a link inside the folder that points elsewhere is
    // judged by its target.
    const auto file = std::filesystem::canonical(path, error);
    if (error)
        return false;
    for (const std::string& root : searchRoots()) {
        // The weak form tolerates a root without a dll folder, which then simply contains nothing.
        const auto folder = std::filesystem::weakly_canonical(std::filesystem::path(root) / "dll", error);
        if (error)
            continue;
        // With the root /opt/q, /opt/q/dll/T/a.so becomes T/a.so and is inside, while
        // /opt/q/dll2/a.so becomes ../dll2/a.so and is not, because whole path components are
        // compared.
        const auto relative = file.lexically_relative(folder);
        if (!relative.empty() && *relative.begin() != ".." && relative.is_relative())
            return true;
    }
    return false;
}

// Returns the code it was given, so that a caller can record the text, set the thread's error and
// leave in one statement.
int32_t fail(std::string& errorText, int32_t code, std::string text)
{
    errorText = std::move(text);
    apiThreadState().threadLastError = code;
    return code;
}

// Info under the guard: an exception becomes -99 as the answer.
int32_t askInfo(ZuAppletInfoFn info, int32_t code, int32_t* value = nullptr, const char** text = nullptr)
{
    // What the return value means depends on the code asked: board type and DMA count are the
    // return value itself, while the bitstream id arrives through text and 0 means it was
    // answered.
    return callAppletEntry_Info(info, code, 0, 0, value, text);
}

}  // namespace

bool fileExists(const char* path)
{
    if (!path)
        return false;
    // A folder opens for reading on Linux, but is no library.
    struct stat info {};
    if (::stat(path, &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    // Being present is not enough: a file that cannot be opened for reading counts as missing.
    std::FILE* file = quon::templates::platform::openReadStream(path, quon::templates::platform::kAppletFile, "r");
    if (!file)
        return false;
    (void)quon::templates::platform::closeStream(file);  // read only
    return true;
}

bool isHardwareAppletFile(const char* argument)
{
    if (!argument)
        return false;
    const std::string text(argument);
    const std::size_t separator = separatorPosition(text);
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t point = text.rfind('.');
    // The point must lie after the first character of the file name. This rejects "/a.hap/x",
    // where the point belongs to a folder, and "/d/.hap", which is a name without a stem.
    return point != std::string::npos && point > nameStart && compareNoCase(text.c_str() + point, ".hap") == 0;
}

// "Acq" and "Acq.dll" both become "libAcq.so", while "Acq.so" stays as it is and gets no "lib" in
// front. Both endings are recognised in either case.
std::string appletLibraryFileName(const char* name)
{
    std::string file = name ? name : "";
    if (endsWithNoCase(file, ".so"))
        return file;
    if (endsWithNoCase(file, ".dll"))
        file.resize(file.size() - 4);
    return "lib" + file + ".so";
}

// The result comes from strdup and the caller must release it with free; null means neither folder
// has the file. The board type's main folder wins over the alternative one.
char* appletLibraryPath(const char* name, int32_t boardType, const char* directory)
{
    if (!name || !directory)
        return nullptr;
    const std::string file = appletLibraryFileName(name);
    std::string found = existingCandidate(directory, getBoardAppletFolder(boardType), file);
    if (found.empty())
        found = existingCandidate(directory, getBoardAlternativeFolder(boardType), file);
    return found.empty() ? nullptr : ::strdup(found.c_str());
}

// On failure path is left empty, and the thread's last error is not set here. A text with a
// separator must name the file exactly, since "lib" and ".so" are added to bare names only.
int32_t locateAppletLibrary(const char* argument, QHalDevice* device, AppletSource source, std::string& path)
{
    path.clear();
    if (!argument || !*argument)
        return ZU_ERR_INVALID_FILENAME;
    std::string text(argument);
    if (separatorPosition(text) != std::string::npos) {
        for (char& c : text)
            if (c == '\\')
                c = '/';
        if (!fileExists(text.c_str()))
            return ZU_ERR_FILE_NOT_FOUND;
        // An applet named by a configuration file must lie in an installed applet folder; other
        // sources may name any existing file. The check follows the existence test because
        // canonical fails on a missing path.
        if (source == AppletSource::ConfigurationFile && !insideAppletFolders(text))
            return ZU_ERR_INVALID_FILENAME;
        path = text;
        return 0;
    }
    const HalResult<int32_t> typeRead = templates::hal::boardInfoInt(device, "board/type");
    if (!typeRead.ok())
        return halRefusalCode(typeRead.refusal());
    const int32_t boardType = typeRead.value();
    if (boardType == 0)
        return -110;
    // A negative type is treated as an error code and handed on unchanged.
    if (boardType < 0)
        return boardType;
    // The first root that has the file wins, so the installation directory takes precedence over
    // the environment.
    for (const std::string& root : searchRoots()) {
        if (char* found = appletLibraryPath(text.c_str(), boardType, root.c_str())) {
            path = found;
            std::free(found);
            return 0;
        }
    }
    return ZU_ERR_INVALID_FILENAME;
}

// Visits the same roots and folders in the same order as the search for a bare name, so the
// message tells where that search looked.
std::string describeAppletSearch(const char* name, int32_t boardType)
{
    std::vector<std::string> folders;
    for (const std::string& root : searchRoots())
        for (const char* folder : {getBoardAppletFolder(boardType), getBoardAlternativeFolder(boardType)}) {
            if (!folder)
                continue;
            std::string path = appletFolder(root, folder);
            // Two roots, or a type's two folders, can give the same path; it is listed once.
            if (std::find(folders.begin(), folders.end(), path) == folders.end())
                folders.push_back(std::move(path));
        }
    if (folders.empty())
        return "no applet folder to search";
    std::string text = "searched for " + appletLibraryFileName(name) + " in ";
    for (size_t i = 0; i < folders.size(); ++i)
        text += (i ? ", " : "") + folders[i];
    return text;
}

// Expects the record's device to be set and the library object to exist. Returns 0 on success,
// otherwise a code with errorText filled in. A failure undoes nothing: the loaded library and the
// entries already stored stay in control.
int32_t openAppletLibrary(ZuControl& control, const char* path, uint32_t entryFlags, ServiceBoardGuard* boardGuard,
                          std::string& errorText)
{
    Zu_Struct_s& record = control.handle;
    const std::string file = path ? path : "";
    // A bare name would make the loader search the system's library folders.
    control.appletLibrary->open(file.find('/') == std::string::npos ? "./" + file : file);
    if (!control.appletLibrary->loaded())
        return fail(errorText, ZU_ERR_LIBRARY_NOT_LOADED,
                    "Failed to open shared library " + file + ": " + control.appletLibrary->errorText());

    void* module = control.appletLibrary->module();
    const auto info = lookupExport<ZuAppletInfoFn>(module, "Info");
    const auto stdEntry = lookupExport<ZuAppletStdEntryFn>(module, "Std_entry");
    const auto freeGrabber = lookupExport<ZuAppletFreeGrabberFn>(module, "Zu_FreeGrabber");
    // Both slots are written before the check below, so after a refusal they may hold null or a
    // pointer into the library. Std_entry is needed only here and is not stored.
    setEntry(&record, EntrySlot::Info, reinterpret_cast<void*>(info));
    setEntry(&record, EntrySlot::Zu_FreeGrabber, reinterpret_cast<void*>(freeGrabber));
    if (!info || !stdEntry || !freeGrabber)
        return fail(errorText, ZU_ERR_NOT_IMPLEMENTED,
                    "Failed to load applet: Mandatory functions not found (" + file + " is not an applet)");

    const HalResult<int32_t> typeRead = templates::hal::boardInfoInt(record.device, "board/type");
    if (!typeRead.ok())
        return fail(errorText, halRefusalCode(typeRead.refusal()), "Failed to load applet: the board's type could not be read");
    const int32_t boardType = typeRead.value();
    const BoardTypeMatch match = matchAppletBoardType(askInfo(info, ZU_APPLET_INFO_BOARD_TYPE), boardType);
    if (!match.fits)
        return fail(errorText, ZU_ERR_INVALID_DESIGN, boardTypeMismatchMessage(match));

    const char* idText = nullptr;
    // An applet that gives no id (an answer other than 0) skips both the design comparison and the
    // suspension of the service.
    if (askInfo(info, ZU_APPLET_INFO_BITSTREAM_ID, nullptr, &idText) == 0) {
        // Kept whole: a long id is compared in full rather than cut.
        const std::string appletId = idText ? idText : "";
        std::string message;
        const HalResult<bool> fits = checkAppletBitstream(record.device, appletId.c_str(), message);
        if (!fits.ok())
            return fail(errorText, halRefusalCode(fits.refusal()),
                        "Failed to load applet: the board's design could not be read");
        if (!fits.value())
            return fail(errorText, ZU_ERR_APPLET_NOT_FLASHED, message);
        if (boardHasAppletUuid(boardType) && boardGuard) {
            // Std_entry is about to load another design: keep the service off
            // the board. A board whose design cannot be read now (a process
            // stopped while it holds the board's state) is taken as another
            // design: the service stays off, which is always safe.
            const HalResult<std::string> boardId = readBoardAppletId(record.device);
            // Here a difference is not a failure but the reason to suspend the service, so its
            // message is dropped.
            std::string ignored;
            if (!boardId.ok() || !compareBitstreamIds(boardId.value().c_str(), appletId.c_str(), ignored))
                boardGuard->suspendService();
        }
    }

    // Cleared so that a code from an earlier call is not mistaken for one of this start.
    apiThreadState().threadLastError = 0;
    int32_t error = 0;
    // Must exist before the call, as it is asked afterwards whether the call faulted.
    const AppletFaultWatch watch;
    record.appletObject = callAppletEntry_Std_entry(stdEntry, record.device, &error, entryFlags);
    if (!record.appletObject) {
        ApiThreadState& state = apiThreadState();
        // A fault outranks whatever the applet stored in error. A null object with error 0 still
        // becomes a failure code, so the caller cannot take it for success.
        if (watch.faulted())
            state.threadLastError = ZU_ERR_APPLET_EXCEPTION;
        else
            state.threadLastError = error != 0 ? error : ZU_ERR_NOT_INITIALIZED;
        const int32_t code = state.threadLastError;
        return fail(errorText, code,
                    std::string("Failed to initialize applet: ") + describeError(code) + "; error "
                        + std::to_string(code));
    }

    // Info gets the address of a local copy, so anything it writes there leaves the record's own
    // object pointer unchanged.
    void* appletObject = record.appletObject;
    // The contract passes these two through the int and text pointers of Info.
    askInfo(info, ZU_APPLET_INFO_HAP_HANDLE, static_cast<int32_t*>(static_cast<void*>(&record.hapHandle)),
            static_cast<const char**>(static_cast<void*>(&appletObject)));
    // This handle is marked as not owned by the record, because it belongs to the applet that
    // supplied it.
    if (record.hapHandle)
        record.hapNotOwned = 1;
    record.dmaCount = askInfo(info, ZU_APPLET_INFO_DMA_COUNT);
    // Set last, so it stays untouched on every failing return above.
    record.appletInitialised = 1;
    return 0;
}

// Loads the library just to ask for its id, which runs the library's constructors, so call it only
// when the id is really needed. A library without Info and an Info that gives no id return
// different codes; an answer of 0 with a null text is a success with an empty id.
int32_t queryAppletBitstreamId(const char* path, std::string& id)
{
    id.clear();
    const std::string file = path ? path : "";
    SharedLibrary library(file.find('/') == std::string::npos ? "./" + file : file, true, true);
    const auto info = library.function<ZuAppletInfoFn>("Info");
    if (!info)
        return ZU_ERR_INVALID_FILENAME;
    const char* text = nullptr;
    // Guarded like every other Info call: a fault here must not end the process.
    if (askInfo(info, ZU_APPLET_INFO_BITSTREAM_ID, nullptr, &text) != 0)
        return ZU_ERR_APPLET_NOT_FLASHED;
    // Copied while the library object is still alive, since the text may lie in the library's own
    // memory.
    id = text ? text : "";
    return 0;
}

// Appends to files without clearing or sorting it, so entries come in directory order. A null
// argument or a folder that cannot be opened adds nothing and reports nothing.
void scanAppletDirectory(std::vector<std::string>& files, const char* folder, const char* pattern)
{
    if (!folder || !pattern)
        return;
    std::string base(folder);
    for (char& c : base)
        if (c == '\\')
            c = '/';
    // An empty folder means the current directory, and its files are then listed without a prefix.
    DIR* directory = ::opendir(base.empty() ? "." : base.c_str());
    if (!directory)
        return;
    if (!base.empty() && base.back() != '/')
        base += '/';
    while (const dirent* entry = ::readdir(directory)) {
        // With FNM_PERIOD a leading point must be matched explicitly, so "*" passes over hidden
        // files.
        if (::fnmatch(pattern, entry->d_name, FNM_PERIOD) != 0)
            continue;
        const std::string full = base + entry->d_name;
        struct stat info {};
        // stat follows links: a link to a file is listed, a dangling one is left out.
        if (::stat(full.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            files.push_back(full);
    }
    ::closedir(directory);
}

}  // namespace quon::runtime
