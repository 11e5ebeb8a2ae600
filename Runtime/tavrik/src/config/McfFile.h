#pragma once
// The runtime's part of ".mcf" configuration files: the section "[tavrik5]"
// that the runtime appends after the applet has written its own sections. Its
// "FileName=" value names the applet when a grabber is opened from the file.
//
// Thread guarantees: reentrant; nothing here keeps state.
#include "ValueGathering.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quon::runtime {

// "\n[tavrik5]\nFileName='<name>';\n" for the applet library's path.
std::string runtimeSectionText(const std::string& appletPath);

// Appends the runtime's section to the configuration file: the file is read,
// and the text with the section added replaces it whole (written beside it and
// renamed), so that a failure never leaves a half-written configuration. 0, or
// -101 ("Cannot open file <path>") / -1 ("Not all configuration data is
// written to mcf file") with the text and the reason in errorText.
int32_t appendRuntimeSection(const std::string& mcfPath, const std::string& appletPath, std::string& errorText);
// The configuration's whole text: the applet's part, read from the file it
// wrote, with the section added. 0, or -101 ("Cannot open file <part>").
int32_t configurationText(const std::string& appletPart, const std::string& appletPath,
                          std::optional<quon::templates::platform::GatheredText>& contents, std::string& errorText);
// The same with the applet's part read from a file of its own (the applet
// wrote it beside the configuration), so that the configuration is replaced
// only once, when it is complete.
int32_t appendRuntimeSection(const std::string& appletPart, const std::string& mcfPath, const std::string& appletPath,
                             std::string& errorText);

}  // namespace quon::runtime
