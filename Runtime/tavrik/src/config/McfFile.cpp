/*
 * Builds the full text of an ".mcf" file in memory from the applet's part and the runtime's
 * section, then puts it in place of the configuration. configurationText does the reading and
 * joining and changes no file. Both appendRuntimeSection forms go through it before replaceFile,
 * so a failed read leaves the target untouched.
 */
#include "McfFile.h"
#include "ReadBounds.h"

#include "FieldParameterFile.h"
#include "FileReplace.h"

namespace quon::runtime {

using quon::templates::platform::FileWriteStage;
using quon::templates::platform::GatheredText;
using quon::templates::platform::ValueGathering;
using quon::templates::platform::readWholeFile;
using quon::templates::platform::replaceFile;

std::string runtimeSectionText(const std::string& appletPath)
{
    // The leading newline puts the section header on a line of its own even when the applet's text
    // ends without one.
    return "\n[tavrik5]\nFileName='" + appletFileNameForConfig(appletPath) + "';\n";
}

int32_t configurationText(const std::string& appletPart, const std::string& appletPath,
                          std::optional<GatheredText>& contents, std::string& errorText)
{
    std::string appletText;
    quon::templates::platform::NotPlain kind{};
    if (!readWholeFile(appletPart, quon::templates::platform::kConfigurationFile, appletText, &kind)) {
        // A kind of none means the file was not refused for what it is, so the plain open message
        // is used.
        errorText = kind == quon::templates::platform::NotPlain::none
                        ? "Cannot open file " + appletPart
                        : "Cannot take file " + quon::templates::platform::refusedFileText(appletPart, kind);
        return -101;
    }
    // The applet's part as it wrote it (it gathered its own values and
    // answered 0), then the runtime's section, which reads no value.
    ValueGathering configuration;
    configuration.append(appletText);
    configuration.append(runtimeSectionText(appletPath));
    contents = configuration.take();
    return 0;
}

int32_t appendRuntimeSection(const std::string& appletPart, const std::string& mcfPath, const std::string& appletPath,
                             std::string& errorText)
{
    std::optional<GatheredText> contents;
    if (const int32_t read = configurationText(appletPart, appletPath, contents, errorText); read != 0)
        return read;
    // Dereferencing is valid here because configurationText fills contents whenever it returns 0.
    const auto written = replaceFile(mcfPath, *contents);
    if (written.ok())
        return 0;
    // A failure at the Create stage gives -101, one at another stage -1.
    if (written.stage == FileWriteStage::Create) {
        errorText = "Cannot open file " + mcfPath + ": " + written.text();
        return -101;
    }
    errorText = "Not all configuration data is written to mcf file: " + written.text();
    return -1;
}

int32_t appendRuntimeSection(const std::string& mcfPath, const std::string& appletPath, std::string& errorText)
{
    // Source and target may be the same path, as the source is completely in memory before it is
    // replaced.
    return appendRuntimeSection(mcfPath, mcfPath, appletPath, errorText);
}

}  // namespace quon::runtime
