// Configurations (".mcf" with the companion ".mfs") and single field
// parameters (".mfs") saved and loaded through the grabber's applet.
#include "FieldParameterTransfer.h"
#include "ReadBounds.h"
#include "FileOpen.h"
#include "FileReplace.h"
#include "FileSetJournal.h"
#include "FileSetReplace.h"
#include "GenericException.h"
#include "McfFieldTransfer.h"
#include "McfFile.h"
#include "StagingNames.h"
#include "TweakProperties.h"
#include "WriteErrorCause.h"
#include "api/ExportFrame.h"
#include "api/ParameterFunctions.h"
#include "api/TraceArguments.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "hap/OmsRtInterfaceImpl.h"

#include <tavrik5.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace quon::runtime;
using quon::templates::platform::FileWriteStage;
using quon::templates::platform::GatheredText;

namespace {

using ConfigFileEntry = int32_t (*)(Zu_Struct_s*, const char*);

bool shortFileName(const char* fileName) { return !fileName || std::strlen(fileName) < 5; }

// A failure after the applet's own part: recorded, so that the last error
// names the failure the call returned.
template <typename Frame>
int32_t failWithText(Frame& frame, int32_t code, const char* prefix, const std::string& text)
{
    return frame.fail(code, (prefix + text).c_str());
}

// The exception handler of the field-parameter exports: the code is recorded
// (on the thread without a handle) and logged after the prefix.
template <typename Frame, typename Body>
int32_t fieldParameterCall(Frame& frame, const char* prefix, Body&& body)
{
    try {
        if (!frame.handle())
            throw GenericException(ZU_ERR_NOT_INITIALIZED, "Frame grabber handle is null");
        return body();
    } catch (const GenericException& e) {
        return failWithText(frame, e.code(), prefix, e.what());
    } catch (const std::exception& e) {
        return failWithText(frame, -1, prefix, e.what());
    }
}

// An applet's failed save leaves errno at the file step's error: the record
// names it as every file writer does.
std::string causeDetail(int error)
{
    if (!quon::templates::platform::writeErrorCause(error))
        return {};
    return ": " + quon::templates::platform::describeWriteError(error);
}

// A file step that fails after the applet's own part answers as the
// applet's own file failure does: the applet library -5001, a design -101.
int32_t fileFailureCode(const Zu_Struct_s* handle) { return handle->omsInterface ? -101 : -5001; }

// What a name holds when it opens (without waiting for a pipe's writer) as
// anything but a plain file; none for a plain file or a name that does not open.
quon::templates::platform::NotPlain notPlainKind(const char* fileName)
{
    quon::templates::platform::NotPlain kind{};
    if (const int fd = quon::templates::platform::openPlainFile(fileName, quon::templates::platform::kConfigurationFile, &kind); fd >= 0)
        ::close(fd);
    return kind;
}

// The file of the configuration `fileName` that is no plain file (a pipe, a
// device, a folder), or empty: the .mcf and its .mfs change as one, which
// only files can.
std::string noFileOfThePair(const char* fileName)
{
    const std::vector<std::string> files = configurationFiles(fileName);
    if (files.size() < 2)
        return {};
    for (const std::string& file : files)
        if (struct stat st {}; ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return file;
    return {};
}

}  // namespace

extern "C" {

TAVRIK5_API int32_t Zu_saveConfig(Zu_Struct_s* handle, const char* fileName)
{
    return exportBoundary(handle, "Zu_saveConfig", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_saveConfig", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("config-file", fileName); });
        constexpr const char* prefix = "Failed to save configuration parameters to file: ";
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to save configuration parameters to file: Framegrabber is not initialized");
        if (shortFileName(fileName))
            return frame.fail(ZU_ERR_FILE_NOT_FOUND, "Failed to save configuration parameters to file: Invalid file name");
        auto entry = entryAs<ConfigFileEntry>(handle, EntrySlot::Zu_saveConfig);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED,
                              "Failed to save configuration parameters to file: Feature is not implemented");
        // The applet writes its part beside the configuration; the old file
        // stays whole until the runtime's section is added and the new file
        // takes its place.
        // Where no file can be made for it (a folder that is gone), the
        // applet gets the name itself and answers in its own words; an old
        // file there is read first and put back if the runtime's section
        // cannot follow.
        if (const std::string pipe = noFileOfThePair(fileName); !pipe.empty())
            return frame.fail(ZU_ERR_FILE_NOT_FOUND, (prefix + pipe +
                                                      " is no plain file: a configuration (.mcf and .mfs) is saved "
                                                      "only to files")
                                                         .c_str());
        const quon::templates::platform::TemporaryBeside staged(fileName);
        const std::string appletPart = staged.made() ? staged.path() : std::string(fileName);
        // The old file's bytes, read back whole, to be put back as they were.
        // One there that does not read back (the user may write it, not read
        // it) could not be put back, nor could the applet's part written over
        // it be read: the save is refused before the applet writes.
        std::optional<GatheredText> oldFile;
        if (!staged.made()) {
            struct stat old {};
            if (std::string bytes; quon::templates::platform::readWholeFile(
                    fileName, quon::templates::platform::kConfigurationFile, bytes))
                oldFile = GatheredText::fromWholeText(std::move(bytes));
            else if (::stat(fileName, &old) == 0 && S_ISREG(old.st_mode))
                return failWithText(frame, -101, prefix,
                                    "Cannot open file " + std::string(fileName) +
                                        ": it can be written but not read, and no file can be made beside it; the "
                                        "old file is kept");
        }
        // A design's runtime hands up why it wrote no file (setError): this
        // call's record names it, as a design's records are not the caller's.
        auto* designRuntime = static_cast<hap::OmsRtInterfaceImpl*>(handle->omsInterface);
        if (designRuntime)
            (void)designRuntime->takeLastErrorText();
        errno = 0;
        const int32_t saved = callAppletEntry_Zu_saveConfig(entry, handle, appletPart.c_str());
        const int appletErrno = errno;
        const int cause = appletErrno != 0 ? appletErrno : staged.error();
        if (saved != 0) {
            recordLastError(handle, saved);
            // The applet refuses a name it does not take (-5001, errno 0) in a
            // record of its own, which names the names it takes; the applet
            // or the design so a value it could not read (that value's code,
            // errno 0). A board held by another process is named here, where
            // the holder is known.
            const bool nameRefused = saved == ZU_ERR_FILE_ACCESS_DENIED && !handle->omsInterface;
            const bool valueRefused = saved != ZU_ERR_FILE_ACCESS_DENIED && saved != ZU_ERR_NOT_INITIALIZED &&
                                      saved != ZU_ERR_BOARD_LOCKED && saved != ZU_ERR_INVALID_PARAMETER;
            const bool recordedByApplet = appletErrno == 0 && (nameRefused || valueRefused);
            const std::string designWhy = designRuntime ? designRuntime->takeLastErrorText() : std::string();
            if (!designWhy.empty())
                frame.logFailure(saved, prefix, " (" + designWhy + ")");
            else if (!recordedByApplet)
                frame.logFailure(saved, prefix, causeDetail(cause));
            frame.report(saved);
            return saved;
        }
        std::string errorText;
        if (!handle->appletName)
            return failWithText(frame, ZU_ERR_NOT_INITIALIZED, prefix, "Framegrabber or applet path is invalid");
        // The old file back where the applet wrote over it. The save answers
        // its first failure; a put-back that fails too is named in the same
        // record (the words to add to it), as the file then is the applet's part.
        const auto putOldBack = [&]() -> std::string {
            if (!oldFile)
                return {};
            const auto restored = quon::templates::platform::replaceFile(fileName, *oldFile);
            return restored.ok() ? std::string()
                                 : "; the old file could not be put back, " + std::string(fileName) +
                                       " holds the applet's part alone: " + restored.text();
        };
        std::optional<GatheredText> mcfText;
        if (int32_t result = configurationText(appletPart, handle->appletName, mcfText, errorText); result != 0)
            return failWithText(frame, result, prefix, errorText + putOldBack());
        HandleParameterDirectory grabber(handle);
        std::string mfsPath;
        std::optional<GatheredText> mfsText;
        if (int32_t result = gatherConfigFieldParameters(grabber, fileName, mfsPath, mfsText, errorText); result != 0) {
            // A name without an ending has no field-parameter file: the configuration is saved alone.
            std::string notPutBack;
            if (std::strchr(fileName, '.') == nullptr) {
                if (const auto written = quon::templates::platform::replaceFile(fileName, *mcfText); !written.ok())
                    return failWithText(frame, written.stage == FileWriteStage::Create ? fileFailureCode(handle) : -1,
                                        prefix,
                                        "Cannot open file " + std::string(fileName) + ": " + written.text() +
                                            putOldBack());
            } else {
                notPutBack = putOldBack();
            }
            // A field-parameter file that cannot be made fails as the applet's own file would.
            return failWithText(frame, result == -101 ? fileFailureCode(handle) : result,
                                "Failed to save field parameters to file: ", errorText + notPutBack);
        }
        // Both files or neither.
        const auto pair = quon::templates::platform::replaceFiles({{fileName, *mcfText}, {mfsPath, *mfsText}});
        if (pair.ok())
            return 0;
        const std::string notPutBack = putOldBack();
        // A name too long is a name that cannot be made, whichever step found it.
        const bool opened = pair.result.stage != FileWriteStage::Create && pair.result.error != ENAMETOOLONG;
        // A pipe without a reader answers as every save does (-101); a file
        // that cannot be made or replaced as the applet's own.
        const int32_t notOpened =
            pair.result.error == ENXIO || pair.result.error == EINVAL ? -101 : fileFailureCode(handle);
        if (pair.failed == 0)
            return failWithText(frame, opened ? -1 : notOpened, prefix,
                                (opened ? "Not all configuration data is written to mcf file: "
                                        : "Cannot open file " + std::string(fileName) + ": ") +
                                    pair.text() + notPutBack);
        return failWithText(frame, opened ? fileFailureCode(handle) : notOpened, "Failed to save field parameters to file: ",
                            (opened ? "A failure during writing parameter to file " : "Cannot open file ") + mfsPath +
                                ": " + pair.text() + notPutBack);
    });
}

TAVRIK5_API int32_t Zu_loadConfig(Zu_Struct_s* handle, const char* fileName)
{
    return exportBoundary(handle, "Zu_loadConfig", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_loadConfig", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("config-file", fileName); });
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to load parameters from config file: Framegrabber is not initialized");
        if (shortFileName(fileName))
            return frame.fail(ZU_ERR_INVALID_FILENAME, "Failed to load parameters from config file: Invalid file name");
        // A save of the pair that ended half way is finished first; what else
        // ended saves left beside the configuration goes.
        if (std::string unfinished; finishLeftConfiguration(fileName, unfinished) != 0)
            return frame.fail(ZU_ERR_BAD_CONFIG_FILE,
                              ("Failed to load parameters from config file: " + unfinished).c_str());
        quon::templates::platform::removeStaleStagingBeside(fileName);
        // A pipe or a device is no configuration: the applet would wait for a
        // pipe's writer without end.
        if (const auto kind = notPlainKind(fileName); kind != quon::templates::platform::NotPlain::none)
            return frame.fail(ZU_ERR_INVALID_FILENAME, ("Failed to load parameters from config file: " +
                                                        quon::templates::platform::refusedFileText(fileName, kind))
                                                           .c_str());
        auto entry = entryAs<ConfigFileEntry>(handle, EntrySlot::Zu_loadConfig);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED,
                              "Failed to load parameters from config file: Feature is not implemented");
        // An applet may fail to apply a configuration while the board settles;
        // the attempts follow each other at once. A file the applet refuses
        // (-5000) is refused again: it is read once, and its one record is the
        // applet's, which names the key and the line.
        // A design's runtime hands up why it did not take the file (setError):
        // this call's record names it.
        auto* designRuntime = static_cast<hap::OmsRtInterfaceImpl*>(handle->omsInterface);
        if (designRuntime)
            (void)designRuntime->takeLastErrorText();
        const int32_t attempts = quon::templates::platform::readTweakInt("ZU::LoadParametersNumRetries");
        int32_t loaded = ZU_ERR_ERROR;
        // A board held by a stopped process stays held: no attempt again.
        for (int32_t attempt = 0; attempt < attempts && loaded != 0 && loaded != ZU_ERR_BAD_CONFIG_FILE &&
                                  loaded != ZU_ERR_BOARD_LOCKED;
             ++attempt)
            loaded = callAppletEntry_Zu_loadConfig(entry, handle, fileName);
        if (loaded != 0) {
            recordLastError(handle, loaded);
            const std::string why = designRuntime ? designRuntime->takeLastErrorText() : std::string();
            // An applet's refused file (-5000) has the applet's own record; a
            // design's is handed up, as its records are not the caller's.
            if (loaded != ZU_ERR_BAD_CONFIG_FILE || !why.empty())
                frame.logFailure(loaded, "Failed to load parameters from config file: ", why.empty() ? why : " (" + why + ")");
            frame.report(loaded);
            return loaded;
        }
        std::string errorText;
        HandleParameterDirectory grabber(handle);
        if (int32_t result = transferConfigFieldParameters(grabber, fileName, false, errorText); result != 0)
            return failWithText(frame, result, "Failed to load field parameters from file: ", errorText);
        return 0;
    });
}

TAVRIK5_API int32_t Zu_saveFieldParameterToFile(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex,
                                                const char* fileName)
{
    return exportBoundary(handle, "Zu_saveFieldParameterToFile", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_saveFieldParameterToFile", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("port-index", dmaIndex) +
                   traceParameter(handle, id, dmaIndex) + tracePiece("file-name", fileName);
        });
        return fieldParameterCall(frame, "Failed in saving failed parameter to file: ", [&] {
            HandleParameterDirectory grabber(handle);
            saveFieldParameterToFile(grabber, id, dmaIndex, fileName);
            // The parameter queries on the way leave their own last error.
            recordLastError(handle, 0);
            return 0;
        });
    });
}

TAVRIK5_API int32_t Zu_loadFieldParameterFromFile(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex,
                                                  const char* fileName)
{
    return exportBoundary(handle, "Zu_loadFieldParameterFromFile", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_loadFieldParameterFromFile", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("port-index", dmaIndex) +
                   traceParameter(handle, id, dmaIndex) + tracePiece("dma-index", dmaIndex) +
                   tracePiece("file-name", fileName);
        });
        // A parameter missing in the file leaves the caller's last error as it
        // was, whatever the parameter queries on the way recorded.
        const int32_t lastErrorBefore = readLastError(handle);
        return fieldParameterCall(frame, "Failed to load field parameters from file: ", [&] {
            // A configuration's save that ended half way is finished before its .mfs is read.
            if (const auto left = quon::templates::platform::finishLeftSets({fileName ? fileName : ""}); !left.ok())
                throw GenericException(ZU_ERR_BAD_CONFIG_FILE, left.text);
            HandleParameterDirectory grabber(handle);
            const int32_t result = loadFieldParameterFromFile(grabber, id, dmaIndex, fileName);
            if (result == 0)
                recordLastError(handle, 0);
            else if (result == ZU_ERR_FIELD_PARAMETER_NOT_IN_FILE)
                recordLastError(handle, lastErrorBefore);
            frame.report(result);
            return result;
        });
    });
}

}  // extern "C"
