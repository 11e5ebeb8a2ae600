// The board's low-level link profile file.
#include "ApiFrame.h"
#include "FileNames.h"

#include "ModelCodes.h"

using namespace quon::genicam;
using namespace quon::genicam::api;

namespace {

enum : int32_t { kInvalidFileName = -1003, kFileAccessFailed = -1006 };

template <typename Operation>
int32_t withProfileFile(ApiTrace& trace, QgcBoardHandle* board, const char* fileName, Operation operation)
{
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        if (!validFileName(fileName))
            return trace.failBare(kInvalidFileName, "Invalid config file name");
        return operation(*driverOf(board), callerPath(fileName).c_str());
    });
}

}  // namespace

extern "C" {

int32_t Qgc_StoreLowLevelLinkProfile(QgcBoardHandle* board, const char* fileName)
{
    QGC_TRACE("Qgc_StoreLowLevelLinkProfile", [&] { return argBoard(board); });
    std::string why;
    const int32_t result = withProfileFile(trace, board, fileName, [&](CDriver& driver, const char* path) {
        return driver.StoreLowLevelLinkProfile(path, why);
    });
    // The record says why (a full disk, a folder that is gone, a value that
    // could not be read).
    return !why.empty() ? trace.failBare(result, ("Error saving link profile file: " + why).c_str()) : result;
}

int32_t Qgc_RestoreLowLevelLinkProfile(QgcBoardHandle* board, const char* fileName)
{
    QGC_TRACE("Qgc_RestoreLowLevelLinkProfile", [&] { return argBoard(board); });
    std::string words;
    const int32_t result = withProfileFile(trace, board, fileName, [&](CDriver& driver, const char* path) {
        words = notPlainFileWords(path, quon::templates::platform::kConfigurationFile);
        return words.empty() ? driver.RestoreLowLevelLinkProfile(path) : kNotPlainFile;
    });
    if (!words.empty())
        return trace.failBare(result, ("Link profile file " + words).c_str());
    // A file that does not open is named; one that opens is not applied, which its record says too.
    if (result == kFileAccessFailed)
        return trace.failBare(result, ("Link profile file " + callerPath(fileName) + " cannot be opened for reading").c_str());
    if (result == kOutOfRange)
        return trace.failBare(result, ("Link profile file " + callerPath(fileName) +
                                       " is not applied: the links stay as they are")
                                          .c_str());
    return result;
}

}  // extern "C"
