#pragma once
// The GenICam environment of the process: where the GenICam libraries find
// their root folder, their XML cache and their logging configuration. Set
// before every camera connection; the user overrides each location with the
// same variable prefixed "QUON_".
#include <string>

namespace quon::genicam {

class GenICamManager {
public:
    // true: sets GENICAM_ROOT, GENICAM_CACHE_V3_1 and GENICAM_LOG_CONFIG_V3_1
    // (the values the user had before are kept); false: writes the kept
    // values back.
    static void setEnvironment(bool prepare);

    // The values setEnvironment(true) would write now.
    static std::string defaultRoot();
    static std::string defaultCache();
    static std::string defaultLogConfig();
};

}  // namespace quon::genicam
