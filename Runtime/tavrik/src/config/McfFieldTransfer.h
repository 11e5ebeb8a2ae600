#pragma once
// The field parameters of a configuration: every writable field parameter of
// every camera port of a grabber goes to (save) or comes from (load) the
// ".mfs" file that belongs to the ".mcf" file (same name, ".mfs" ending).
//
// Thread guarantees: reentrant; the grabber's functions decide the rest.
#include "ParameterDirectory.h"
#include "ValueGathering.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quon::runtime {

// 0, or the failing step's code with its text in errorText. Saving starts the
// ".mfs" file from empty; loading without an ".mfs" file changes nothing and
// succeeds. Every process's camera ports take part, a single-process applet's
// included; ports at or above the DMA channel limit hold no parameters.
int32_t transferConfigFieldParameters(ParameterDirectory& grabber, const std::string& mcfPath, bool save,
                                      std::string& errorText);

// The ".mfs" file's whole new text for a save of `mcfPath`, gathered in a
// file of its own (beside the name, else under $TMPDIR); nothing of the user's
// changes. mfsPath gets the ".mfs" name. 0 with the text only when every
// field parameter's section came, or the failing step's code (-101 where the
// name has no ending or no file can be made; a value that could not be read
// its own, -2070 too) with its text.
int32_t gatherConfigFieldParameters(ParameterDirectory& grabber, const std::string& mcfPath, std::string& mfsPath,
                                    std::optional<quon::templates::platform::GatheredText>& contents,
                                    std::string& errorText);

// The files of the configuration `mcfPath`: itself and its ".mfs" (the
// name with ".mcf" replaced, any other ending with ".mfs" appended; a name
// without an ending has none).
std::vector<std::string> configurationFiles(const std::string& mcfPath);

// What every load and opening of a configuration calls before it reads:
// a save of the pair that ended half way is finished or undone
// (FileSetJournal.h). 0, or -5000 with the cause in errorText (the folder
// cannot be written to finish it, or a stopped save holds it).
int32_t finishLeftConfiguration(const std::string& mcfPath, std::string& errorText);

}  // namespace quon::runtime
