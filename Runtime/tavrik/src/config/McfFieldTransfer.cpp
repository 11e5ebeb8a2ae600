#include "McfFieldTransfer.h"
#include "ReadBounds.h"

#include "FieldParameterFile.h"
#include "FieldParameterTransfer.h"
#include "FileSetJournal.h"
#include "FileReplace.h"
#include "GenericException.h"
#include "WriteErrorCause.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <exception>

namespace quon::runtime {
namespace {

using quon::templates::platform::GatheredText;

// Ids from here on are design registers and design parameters, never fields
// of the applet.
constexpr int32_t firstDesignId = 1000000;

int32_t transfer(ParameterDirectory& grabber, const std::string& mfsPath, bool save, std::string& errorText)
{

    uint32_t processes = 0;
    int32_t result = grabber.getWithType(ZU_NR_OF_PROCESSES, &processes, 0, ZU_PARAM_TYPE_UINT32_T);
    if (result == ZU_ERR_INVALID_PARAMETER) {
        grabber.recordLastError(0);
        return 0;
    }
    if (result != 0) {
        errorText = "There was a failure while getting number of processes for dam index 0, " + grabber.lastErrorText();
        return result;
    }
    uint64_t ports = 0;
    for (uint32_t process = 0; process < processes && ports < ZU_MAX_DMA_CHANNELS; ++process) {
        uint32_t cams = 0;
        result = grabber.getWithType(ZU_NR_OF_CAMS, &cams, process, ZU_PARAM_TYPE_UINT32_T);
        if (result != 0) {
            errorText = "There was a failure while getting  number of cams for process " + std::to_string(process) +
                        ", " + grabber.lastErrorText();
            return result;
        }
        ports += cams;
    }
    // DMA indexes end below the channel limit; no port beyond it has parameters.
    ports = std::min<uint64_t>(ports, ZU_MAX_DMA_CHANNELS);

    for (uint32_t port = 0; port < ports; ++port) {
        const int32_t count = grabber.parameterCount();
        if (count <= 0) {
            errorText = "There was a failure while getting number of parameters. Number of parameters " +
                        std::to_string(count) + ", " + grabber.lastErrorText();
            grabber.recordLastError(-1);
            return -1;
        }
        for (int32_t index = 0; index < count; ++index) {
            const int32_t id = grabber.parameterIdAt(index);
            if (id == ZU_ERR_INVALID_PARAMETER || id >= firstDesignId)
                continue;
            if (id < 0) {
                errorText = "Invalid parameter id " + std::to_string(id) + " is retrieved for camera port " +
                            std::to_string(port) + ", " + grabber.lastErrorText();
                grabber.recordLastError(-1);
                return -1;
            }
            // A parameter that is no writable field parameter has no line;
            // one whose kind could not be read fails the whole transfer.
            try {
                std::string unused;
                checkWritableFieldParameter(grabber, id, port, save, unused, true);
            } catch (const GenericException& e) {
                if (e.code() == ZU_ERR_INVALID_PARAMETER)
                    continue;
                errorText = "There was a failure while checking field parameter with id " + std::to_string(id) +
                            ": " + e.what();
                return e.code();
            }
            if (save) {
                // The check above found a field parameter: a save that answers
                // -2070 now could not read its values, and its section would
                // be lost, so it fails the save as any other code does.
                result = grabber.saveFieldParameter(id, port, mfsPath.c_str());
                if (result < 0) {
                    errorText = "There was a failure while saving field parameter with id " + std::to_string(id) +
                                ", " + grabber.lastErrorText();
                    return result;
                }
            } else {
                result = grabber.loadFieldParameter(id, port, mfsPath.c_str());
                if (result < 0 && result != ZU_ERR_FIELD_PARAMETER_NOT_IN_FILE && result != ZU_ERR_INVALID_PARAMETER) {
                    errorText = "There was a failure while loading field parameter " + std::to_string(id) + ", " +
                                grabber.lastErrorText();
                    return result;
                }
            }
        }
    }
    return 0;
}

}  // namespace

namespace {

// The exception handler of the steps below: the code is recorded as the grabber's last error.
template <typename Body>
int32_t recorded(ParameterDirectory& grabber, std::string& errorText, Body&& body)
{
    try {
        return body();
    } catch (const GenericException& e) {
        errorText = e.what();
        grabber.recordLastError(e.code());
        return e.code();
    } catch (const std::exception& e) {
        errorText = e.what();
        grabber.recordLastError(-1);
        return -1;
    }
}

}  // namespace

int32_t gatherConfigFieldParameters(ParameterDirectory& grabber, const std::string& mcfPath, std::string& mfsPath,
                                    std::optional<GatheredText>& contents, std::string& errorText)
{
    return recorded(grabber, errorText, [&] {
        mfsPath = mcfPath;
        checkParameterFileName(mfsPath, false, false);
        // Where no file can be made (a folder that is gone or refuses one and
        // holds no file to write in place), the save cannot make the .mfs either.
        const quon::templates::platform::TemporaryBeside staged(mfsPath);
        if (!staged.made())
            throw GenericException(-101, "File name is invalid, cannot be opened: " +
                                             quon::templates::platform::describeWriteError(staged.error()));
        if (const int32_t result = transfer(grabber, staged.path(), true, errorText); result != 0)
            return result;
        std::string sections;
        if (!quon::templates::platform::readWholeFile(staged.path(), quon::templates::platform::kConfigurationFile,
                                                      sections))
            throw GenericException(-5001, "A failure during writing parameter to file: the gathered sections do not read back");
        // The transfer stops at the first section it could not save: here
        // every one is in the file read back, which is whole.
        contents = GatheredText::fromWholeText(std::move(sections));
        return 0;
    });
}

int32_t transferConfigFieldParameters(ParameterDirectory& grabber, const std::string& mcfPath, bool save,
                                      std::string& errorText)
{
    if (save) {
        std::string mfsPath;
        std::optional<GatheredText> contents;
        if (const int32_t gathered = gatherConfigFieldParameters(grabber, mcfPath, mfsPath, contents, errorText);
            gathered != 0)
            return gathered;
        return recorded(grabber, errorText, [&] {
            if (const auto written = quon::templates::platform::replaceFile(mfsPath, *contents); !written.ok())
                throw GenericException(-5001, "A failure during writing parameter to file: " + written.text());
            return 0;
        });
    }
    return recorded(grabber, errorText, [&] {
        std::string mfsPath = mcfPath;
        if (!checkParameterFileName(mfsPath, false, false)) {
            grabber.recordLastError(0);
            return 0;
        }
        return transfer(grabber, mfsPath, false, errorText);
    });
}

std::vector<std::string> configurationFiles(const std::string& mcfPath)
{
    const size_t dot = mcfPath.rfind('.');
    if (dot == std::string::npos || mcfPath.compare(dot, std::string::npos, ".mfs") == 0)
        return {mcfPath};
    std::string mfsPath = mcfPath;
    if (mfsPath.compare(dot, std::string::npos, ".mcf") == 0)
        mfsPath.replace(dot, 4, ".mfs");
    else
        mfsPath += ".mfs";
    return {mcfPath, mfsPath};
}

int32_t finishLeftConfiguration(const std::string& mcfPath, std::string& errorText)
{
    const auto left = quon::templates::platform::finishLeftSets(configurationFiles(mcfPath));
    if (left.ok())
        return 0;
    errorText = left.text;
    return ZU_ERR_BAD_CONFIG_FILE;
}

}  // namespace quon::runtime
