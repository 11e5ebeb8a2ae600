/*
 * Looks up named settings in several sources and returns them as bool, int or string. resolve
 * takes the first usable text in a fixed order: command line, user file, installation file,
 * environment variable, the table's default; the typed getters convert that text. A
 * TweakProperties object loads each file at its first use and keeps it, under a mutex for that
 * file. The readTweak functions build a new object per call, so nothing is kept between them.
 */
#include "TweakProperties.h"

#include "InstallDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>

namespace quon::templates::platform {

// Any other text, an empty or misspelt one too, reads as false; resolve therefore accepts every
// text for a bool.
bool parseTweakBool(const std::string& text)
{
    for (const char* yes : {"yes", "true", "on", "1"})
        if (strcasecmp(text.c_str(), yes) == 0)
            return true;
    return false;
}

// Reads like formatted stream input: skips leading white space, takes an
// optional sign and the digits that follow; the rest of the text is ignored.
bool parseTweakInt(const std::string& text, int32_t& value)
{
    size_t i = 0;
    // (strchr would also find the terminator: a NUL character is no blank.)
    while (i < text.size() && text[i] != '\0' && std::strchr(" \t\r\n\v\f", text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        v = v * 10 + (text[i] - '0');
        // Stopping here keeps v from overflowing on long digit runs. The bound is one above
        // INT32_MAX because the sign comes later: "-2147483648" is accepted, while "2147483648"
        // gets past this line and fails the range check below.
        if (v > 2147483648LL)
            return false;
    }
    if (digits == 0)
        return false;
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    // value is written on success only; after a false return it holds what the caller put there.
    value = static_cast<int32_t>(v);
    return true;
}

const TweakDefinition& TweakProperties::definition(const TweakDefinition* table, const std::string& name)
{
    patterns::RecursiveMutexGuard guard(definitionsMutex_);
    // The index is built from the table of the first call and not again, so one object serves one
    // table. It holds pointers to the rows, which must outlive it. A row with a null name ends the
    // table, and of two rows with the same name the later one wins.
    if (!built_) {
        for (const TweakDefinition* row = table; row->name; ++row)
            definitions_[row->name] = row;
        built_ = true;
    }
    auto it = definitions_.find(name);
    if (it == definitions_.end())
        throw std::runtime_error("TweakProperties: Unknown property requested: '" + name + "'");
    return *it->second;
}

bool TweakProperties::fileValue(IniFile& file, bool& loaded, RecursiveMutex& mutex, const std::string& path,
                                const std::string& name, std::string& value)
{
    if (path.empty() || name.empty())
        return false;
    patterns::RecursiveMutexGuard guard(mutex);
    if (!loaded) {
        file.load(path, true, true);
        // Set once load returns, whatever the outcome, so this object does not try an absent file
        // again.
        loaded = true;
    }
    value = file.get(name);
    // An empty value counts as not set, and resolve goes on to the next source.
    return !value.empty();
}

std::string TweakProperties::resolve(Kind kind, const TweakDefinition* table, const std::string& userPath,
                                     const std::string& installPath, const std::string& name, int argc,
                                     const char* const* argv)
{
    const TweakDefinition& row = definition(table, name);
    // An int text that does not parse is passed over as if absent, so a typing error in one source
    // falls through to the next.
    auto parses = [kind](const std::string& v) {
        int32_t ignored;
        return kind != Kind::Int || parseTweakInt(v, ignored);
    };
    if (*row.option && argc > 0 && argv) {
        // Going backwards lets the last usable argument win: with option "depth", "--depth=3
        // --Depth=x" gives 3 for an int, as "x" does not parse. Leading dashes are stripped and
        // case is ignored, so the table holds the option without dashes. Unlike in the files, an
        // empty text after '=' counts for a bool or string.
        for (int i = argc - 1; i >= 0; --i) {
            if (!argv[i])
                continue;
            std::string arg = argv[i];
            size_t start = arg.find_first_not_of('-');
            if (start == std::string::npos)
                continue;
            arg.erase(0, start);
            size_t eq = arg.find('=');
            if (eq == std::string::npos || strcasecmp(arg.substr(0, eq).c_str(), row.option) != 0)
                continue;
            std::string v = arg.substr(eq + 1);
            if (parses(v))
                return v;
        }
    }
    std::string v;
    if (fileValue(userFile_, userLoaded_, userMutex_, userPath, name, v) && parses(v))
        return v;
    if (fileValue(installFile_, installLoaded_, installMutex_, installPath, name, v) && parses(v))
        return v;
    if (*row.environment) {
        if (const char* env = std::getenv(row.environment); env && parses(env))
            return env;
    }
    if (parses(row.defaultValue))
        return row.defaultValue;
    // Reached only for an int whose default in the table does not parse either.
    throw std::runtime_error("TweakProperties: No valid value found for property '" + name + "'");
}

bool TweakProperties::getBool(const TweakDefinition* table, const std::string& userPath, const std::string& installPath,
                              const std::string& name, int argc, const char* const* argv)
{
    return parseTweakBool(resolve(Kind::Bool, table, userPath, installPath, name, argc, argv));
}

int32_t TweakProperties::getInt(const TweakDefinition* table, const std::string& userPath,
                                const std::string& installPath, const std::string& name, int argc,
                                const char* const* argv)
{
    int32_t value = 0;
    // The result needs no check, since resolve returns for Kind::Int only texts that parseTweakInt
    // accepts.
    parseTweakInt(resolve(Kind::Int, table, userPath, installPath, name, argc, argv), value);
    return value;
}

std::string TweakProperties::getString(const TweakDefinition* table, const std::string& userPath,
                                       const std::string& installPath, const std::string& name, int argc,
                                       const char* const* argv)
{
    return resolve(Kind::String, table, userPath, installPath, name, argc, argv);
}

// The first variable that is set and not empty decides; HOME=/home/u alone gives
// /home/u/.config/quon. With none the result is empty, which fileValue later takes as no file.
std::string userConfigDirPath()
{
    if (const char* appData = std::getenv("APPDATA"); appData && *appData)
        return std::string(appData) + "/quon";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/quon";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/quon";
    return {};
}

std::string getUserConfigDir()
{
    std::string dir = userConfigDirPath();
    if (dir.empty())
        return dir;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? dir : std::string();
    // Only one level above is created, and its result is ignored because it often exists already.
    // If more levels are missing, the second mkdir fails and the result is empty.
    std::string parent = dir.substr(0, dir.rfind('/'));
    ::mkdir(parent.c_str(), 0700);
    // EEXIST is accepted because another process may create the folder after the stat above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return dir;
}

// Reading the settings leaves the user's home as it was: a missing folder
// reads as a missing file.
std::string getUserRtConfPath()
{
    std::string dir = userConfigDirPath();
    return dir.empty() ? dir : dir + "/rt.conf";
}

std::string getInstallRtConfPath()
{
    const char* install = getInstallDir();
    return install ? std::string(install) + "/rt.conf" : std::string();
}

bool readTweakBool(const std::string& name, int argc, const char* const* argv)
{
    TweakProperties properties;
    return properties.getBool(tweakDefinitions, getUserRtConfPath(), getInstallRtConfPath(), name, argc, argv);
}

int32_t readTweakInt(const std::string& name, int argc, const char* const* argv)
{
    TweakProperties properties;
    return properties.getInt(tweakDefinitions, getUserRtConfPath(), getInstallRtConfPath(), name, argc, argv);
}

std::string readTweakString(const std::string& name, int argc, const char* const* argv)
{
    TweakProperties properties;
    return properties.getString(tweakDefinitions, getUserRtConfPath(), getInstallRtConfPath(), name, argc, argv);
}

}  // namespace quon::templates::platform
