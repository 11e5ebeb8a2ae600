#pragma once
// Named settings ("Group::Key") resolved from the command line (when the
// caller passes one), the user's rt.conf, the installation's rt.conf, an
// environment variable and the built-in default: the first value that parses
// wins. Thread-safe; the plain read functions share nothing between calls.
#include "IniFile.h"

#include <map>
#include <string>

namespace quon::templates::platform {

struct TweakDefinition {
    const char* name;
    const char* environment;  // "" : no environment source
    const char* option;       // "" : no command-line source
    const char* defaultValue;
};

// The settings of the whole system, ended by a row with a null name.
extern const TweakDefinition tweakDefinitions[];

bool parseTweakBool(const std::string& text);
bool parseTweakInt(const std::string& text, int32_t& value);

class TweakProperties {
public:
    virtual ~TweakProperties() = default;
    // Each throws std::runtime_error for a name that is not in the table.
    bool getBool(const TweakDefinition* table, const std::string& userPath, const std::string& installPath,
                 const std::string& name, int argc = 0, const char* const* argv = nullptr);
    int32_t getInt(const TweakDefinition* table, const std::string& userPath, const std::string& installPath,
                   const std::string& name, int argc = 0, const char* const* argv = nullptr);
    std::string getString(const TweakDefinition* table, const std::string& userPath, const std::string& installPath,
                          const std::string& name, int argc = 0, const char* const* argv = nullptr);

private:
    enum class Kind { Bool, Int, String };
    std::string resolve(Kind kind, const TweakDefinition* table, const std::string& userPath,
                        const std::string& installPath, const std::string& name, int argc, const char* const* argv);
    const TweakDefinition& definition(const TweakDefinition* table, const std::string& name);
    bool fileValue(IniFile& file, bool& loaded, RecursiveMutex& mutex, const std::string& path,
                   const std::string& name, std::string& value);

    IniFile userFile_;
    bool userLoaded_ = false;
    RecursiveMutex userMutex_;
    IniFile installFile_;
    bool installLoaded_ = false;
    RecursiveMutex installMutex_;
    std::map<std::string, const TweakDefinition*> definitions_;
    bool built_ = false;
    RecursiveMutex definitionsMutex_;
};

// The user's settings folder ($APPDATA/quon, else the XDG config folder's
// "quon"); empty when no variable names one.
std::string userConfigDirPath();
// That folder, created when missing (for a writer); empty when there is none
// or it cannot be made.
std::string getUserConfigDir();
// The user's rt.conf in that folder, which a reader never creates.
std::string getUserRtConfPath();
std::string getInstallRtConfPath();

bool readTweakBool(const std::string& name, int argc = 0, const char* const* argv = nullptr);
int32_t readTweakInt(const std::string& name, int argc = 0, const char* const* argv = nullptr);
std::string readTweakString(const std::string& name, int argc = 0, const char* const* argv = nullptr);

}  // namespace quon::templates::platform
