#include "McfFile.h"

#include "FieldParameterFile.h"
#include "SafeFileWrite.h"

namespace quon::runtime {

std::string runtimeSectionText(const std::string& appletPath)
{
    return "\n[tavrik5]\nFileName='" + appletFileNameForConfig(appletPath) + "';\n";
}

int32_t appendRuntimeSection(const std::string& mcfPath, const std::string& appletPath, std::string& errorText)
{
    std::string contents;
    if (!readWholeFile(mcfPath, contents)) {
        errorText = "Cannot open file " + mcfPath;
        return -101;
    }
    contents += runtimeSectionText(appletPath);
    switch (replaceFileContents(mcfPath, contents)) {
    case ReplaceResult::Done: return 0;
    case ReplaceResult::CannotOpen: errorText = "Cannot open file " + mcfPath; return -101;
    default: errorText = "Not all configuration data is written to mcf file"; return -1;
    }
}

}  // namespace quon::runtime
