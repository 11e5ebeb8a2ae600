#include "GenICamManager.h"

#include "InstallDir.h"
#include "Logging.h"
#include "NeverDestroyed.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace quon::genicam {

namespace {

struct Variable {
    Variable(const char* name, const char* overrideName, std::string (*defaultValue)())
        : name(name), overrideName(overrideName), defaultValue(defaultValue)
    {
    }
    const char* name;
    const char* overrideName;
    std::string (*defaultValue)();
    // The user's value from before our first assignment.
    std::string saved;
    bool hasSaved = false;
    // What we wrote last, to tell our own value from the user's.
    std::string written;
    bool hasWritten = false;
};

// Environment changes of this library happen under one lock.
std::mutex& environmentMutex()
{
    static std::mutex mutex;
    return mutex;
}

constexpr int kVariableCount = 3;

// Never destroyed: the library is initialised and ended from atexit handlers too.
Variable* variables()
{
    static templates::NeverDestroyed<std::array<Variable, kVariableCount>> table{std::array<Variable, kVariableCount>{{
        {"GENICAM_ROOT", "QUON_GENICAM_ROOT", &GenICamManager::defaultRoot},
        {"GENICAM_CACHE_V3_1", "QUON_GENICAM_CACHE_V3_1", &GenICamManager::defaultCache},
        {"GENICAM_LOG_CONFIG_V3_1", "QUON_GENICAM_LOG_CONFIG_V3_1", &GenICamManager::defaultLogConfig},
    }}};
    return table->data();
}

std::string installDir()
{
    const char* dir = templates::platform::getInstallDir();
    return dir ? dir : "";
}

tools::logging::Logger& logger()
{
    return tools::logging::Logging::getLogger("quon.core.GenICamManager");
}

}  // namespace

std::string GenICamManager::defaultRoot()
{
    return installDir() + "/genicam";
}

std::string GenICamManager::defaultCache()
{
    // The per-user cache folder stands in for the shell's common
    // application-data folder; without one, the installation's folder.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        return std::string(xdg) + "/quon/GenICam/xml/cache";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.cache/quon/GenICam/xml/cache";
    return installDir() + "/genicam";
}

std::string GenICamManager::defaultLogConfig()
{
    return installDir() + "/genicam/log/config/QuonLogging.properties";
}

void GenICamManager::setEnvironment(bool prepare)
{
    std::lock_guard guard(environmentMutex());
    Variable* table = variables();
    if (!prepare) {
        for (int i = 0; i < kVariableCount; ++i)
            if (const char* current = std::getenv(table[i].name);
                table[i].hasSaved && !(current && table[i].saved == current))
                ::setenv(table[i].name, table[i].saved.c_str(), 1);
        return;
    }
    for (int i = 0; i < kVariableCount; ++i) {
        Variable& v = table[i];
        const char* current = std::getenv(v.name);
        // Keep the user's value, not the one an earlier call wrote.
        if (current && !(v.hasWritten && v.written == current)) {
            v.saved = current;
            v.hasSaved = true;
        }
    }
    for (int i = 0; i < kVariableCount; ++i) {
        Variable& v = table[i];
        const char* userValue = std::getenv(v.overrideName);
        std::string value = userValue ? userValue : v.defaultValue();
        // Every connection comes here: the environment is written only when
        // it changes, as other threads may be reading it meanwhile.
        if (const char* current = std::getenv(v.name); current && value == current) {
            v.written = value;
            v.hasWritten = true;
            continue;
        }
        ::setenv(v.name, value.c_str(), 1);
        v.written = value;
        v.hasWritten = true;
        if (logger().isEnabled(tools::logging::LevelNotice))
            logger().log(tools::logging::LevelNotice,
                         tools::logging::threadRecord("setting environment variable " + std::string(v.name) + "=" +
                                                      value));
    }
}

}  // namespace quon::genicam
