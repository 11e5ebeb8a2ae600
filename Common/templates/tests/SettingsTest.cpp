/*
 * Checks how a setting's value is found among the user's file, the installation's file, the
 * environment, the command line and a built-in default, and how the ini parser beneath treats
 * case, sections and repeated keys. The table-driven test writes a case's files into a scratch
 * folder, sets or clears the setting's variable, asks a new TweakProperties and compares the
 * answer as text. The single tests after it cover errors, options and the location of the user's
 * folder. Environment variables belong to the whole process, so tests that change them must put
 * them back or unset them before the next test runs.
 */
#include "IniFile.h"

#include <vector>
#include "TempDir.h"
#include "TweakProperties.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <utility>
#include <sys/stat.h>

using namespace quon::templates::platform;

namespace {

enum class Kind { Bool, Int, String };

// One row of the table below. For the three optional members, absent and empty differ: without a
// value there is no file or the variable is unset, while an empty string makes an empty file or a
// variable set to nothing, which a bool setting reads as false.
struct SettingCase {
    const char* title;
    std::optional<std::string> userFile;     // content of the user's rt.conf
    std::optional<std::string> installFile;  // content of the installation's rt.conf
    std::optional<std::string> environment;  // value of the setting's variable
    // Group and key joined by "::", spelled exactly as in tweakDefinitions, because envOf compares
    // with case.
    const char* name;
    Kind kind;
    // Text for every kind, so one comparison serves all: "true" or "false" for a bool, decimal
    // digits for an int.
    std::string expected;
};

// gtest finds this operator by argument-dependent lookup, so it has to stay in the namespace of
// SettingCase; a failing case is then printed by its title.
std::ostream& operator<<(std::ostream& os, const SettingCase& c) { return os << c.title; }

class Settings : public ::testing::TestWithParam<SettingCase> {};

// Walks the table up to the row whose name is null. The result is dereferenced by the caller, so
// an unknown name yields an empty string and not null.
const char* envOf(const std::string& name)
{
    for (const TweakDefinition* row = tweakDefinitions; row->name; ++row)
        if (name == row->name)
            return row->environment;
    return "";
}

}  // namespace

TEST_P(Settings, FirstSourceThatParsesWins)
{
    const SettingCase& c = GetParam();
    quon::testing::TempDir dir;
    // Without content the path points into a folder that is not created, so the reader meets a
    // missing file and not an empty one.
    std::string user = c.userFile ? dir.write("user/rt.conf", *c.userFile).string() : dir.str() + "/none/rt.conf";
    std::string install =
        c.installFile ? dir.write("install/rt.conf", *c.installFile).string() : dir.str() + "/none2/rt.conf";
    const char* env = envOf(c.name);
    // A case without a value unsets the variable, so one inherited from the shell that started the
    // tests cannot change the result. A setting with no variable skips this step.
    if (*env)
        c.environment ? setenv(env, c.environment->c_str(), 1) : unsetenv(env);

    TweakProperties properties;
    std::string got;
    switch (c.kind) {
    case Kind::Bool: got = properties.getBool(tweakDefinitions, user, install, c.name) ? "true" : "false"; break;
    case Kind::Int: got = std::to_string(properties.getInt(tweakDefinitions, user, install, c.name)); break;
    case Kind::String: got = properties.getString(tweakDefinitions, user, install, c.name); break;
    }
    EXPECT_EQ(got, c.expected);
    // EXPECT_EQ above does not leave the function on failure, so this cleanup still runs and the
    // next case starts without the variable.
    if (*env)
        unsetenv(env);
}

// The titles state the rule tested; the values are picked so that the source can be told from the
// result. For example, "abc" gives no int and the install file's 9000 is taken, whereas "12abc"
// gives 12 and ends the search. 99999999999 does not fit an int, so the default 3 comes back. The
// first case also writes group and key in another case than the definition and still matches. The
// binary text needs its explicit length, since its first byte is zero and would end a plain C
// string.
INSTANTIATE_TEST_SUITE_P(
    Sources, Settings,
    ::testing::Values(
        SettingCase{"user file wins over everything", "[global]\nENABLERECONFIG = no\n", "[Global]\nEnableReconfig=yes\n",
                    "on", "Global::EnableReconfig", Kind::Bool, "false"},
        SettingCase{"install file when the user has none", std::nullopt, "[Global]\nEnableReconfig=off\n", "on",
                    "Global::EnableReconfig", Kind::Bool, "false"},
        SettingCase{"environment after the files", std::nullopt, std::nullopt, "On", "ZU::EnableNUMASupport",
                    Kind::Bool, "true"},
        SettingCase{"empty environment value is a false bool", std::nullopt, std::nullopt, "",
                    "ZU::EnableNUMASupport", Kind::Bool, "false"},
        SettingCase{"default last", std::nullopt, std::nullopt, std::nullopt, "Global::GsReconfigurationTimeout",
                    Kind::Int, "7500"},
        SettingCase{"unparsable user int falls through to install", "[Global]\nGsReconfigurationTimeout=abc\n",
                    "[Global]\nGsReconfigurationTimeout=9000\n", std::nullopt, "Global::GsReconfigurationTimeout",
                    Kind::Int, "9000"},
        SettingCase{"int stops at the first non-digit", "[Global]\nGsReconfigurationTimeout=12abc\n", std::nullopt,
                    std::nullopt, "Global::GsReconfigurationTimeout", Kind::Int, "12"},
        SettingCase{"negative int with blanks", "[ZU]\nLoadParametersNumRetries =  -7 \n", std::nullopt, std::nullopt,
                    "ZU::LoadParametersNumRetries", Kind::Int, "-7"},
        SettingCase{"int out of range falls back to the default", "[ZU]\nLoadParametersNumRetries=99999999999\n",
                    std::nullopt, std::nullopt, "ZU::LoadParametersNumRetries", Kind::Int, "3"},
        SettingCase{"bad environment int falls back to the default", std::nullopt, std::nullopt, "x",
                    "ZU::ParamSyncServerPort", Kind::Int, "10000"},
        SettingCase{"bool spellings: TRUE", "[ZU]\nUnloadFPGAOnFree=TRUE\n", std::nullopt, std::nullopt,
                    "ZU::UnloadFPGAOnFree", Kind::Bool, "true"},
        SettingCase{"bool spellings: Yes", "[ZU]\nUnloadFPGAOnFree=Yes\n", std::nullopt, std::nullopt,
                    "ZU::UnloadFPGAOnFree", Kind::Bool, "true"},
        SettingCase{"bool spellings: 1", "[ZU]\nUnloadFPGAOnFree=1\n", std::nullopt, std::nullopt,
                    "ZU::UnloadFPGAOnFree", Kind::Bool, "true"},
        SettingCase{"bool spellings: anything else", "[ZU]\nUnloadFPGAOnFree=enabled\n", std::nullopt, std::nullopt,
                    "ZU::UnloadFPGAOnFree", Kind::Bool, "false"},
        SettingCase{"comment cuts the value", "[ZU]\nParamSyncServerAddress=10.0.0.1 # the master\n", std::nullopt,
                    std::nullopt, "ZU::ParamSyncServerAddress", Kind::String, "10.0.0.1"},
        SettingCase{"entry before the first group is ignored", "ParamSyncServerAddress=1.1.1.1\n[ZU]\nb=c\n",
                    std::nullopt, std::nullopt, "ZU::ParamSyncServerAddress", Kind::String, ""},
        SettingCase{"later line wins", "[ZU]\nParamSyncServerPort=1\nParamSyncServerPort=2\n", std::nullopt,
                    std::nullopt, "ZU::ParamSyncServerPort", Kind::Int, "2"},
        SettingCase{"CRLF lines", "[ZU]\r\nParamSyncServerPort=4711\r\n", std::nullopt, std::nullopt,
                    "ZU::ParamSyncServerPort", Kind::Int, "4711"},
        SettingCase{"empty file value does not count for a string", "[ZU]\nParamSyncServerAddress=\n",
                    "[ZU]\nParamSyncServerAddress=h\n", std::nullopt, "ZU::ParamSyncServerAddress", Kind::String, "h"},
        SettingCase{"binary junk is skipped", std::string("\x00\xff\x01=\x02\n[ZU\x00]\n\xfe\xfe\n", 14),
                    "[ZU]\nParamSyncServerPort=77\n", std::nullopt, "ZU::ParamSyncServerPort", Kind::Int, "77"},
        SettingCase{"very long lines are skipped", "[ZU]\nParamSyncServerPort=" + std::string(200000, '9') + "\n",
                    "[ZU]\nParamSyncServerPort=78\n", std::nullopt, "ZU::ParamSyncServerPort", Kind::Int, "78"},
        SettingCase{"malformed group headers", "[\n[]\n[ZU\nParamSyncServerPort=5\n", std::nullopt, std::nullopt,
                    "ZU::ParamSyncServerPort", Kind::Int, "10000"}));

// The second name differs from a real setting in case alone: names asked for by code are matched
// exactly, although the spelling inside a file is not.
TEST(Settings, UnknownNameThrowsWithItsName)
{
    TweakProperties properties;
    for (const char* name : {"ZU::NoSuchThing", "zu::enablenumasupport"}) {
        try {
            properties.getBool(tweakDefinitions, "", "", name);
            // Reached only when no exception came. FAIL also returns from the test, so the
            // remaining name is then not tried.
            FAIL() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("TweakProperties: Unknown property requested: '") + name + "'");
        }
    }
}

// The number passed before argv counts the program name too and must match the array. In the
// second array the last argument, "x", is no int, so the 7 before it stands; that one has no
// dashes, so they are optional.
TEST(Settings, CommandLineOptionFromTheLastMatchingArgument)
{
    TweakProperties properties;
    const char* argv[] = {"prog", "--PCAP=on", "-pcap=off", "pcap", "---"};
    EXPECT_FALSE(properties.getBool(tweakDefinitions, "", "", "Global::EnablePCAP", 5, argv));
    const char* argv2[] = {"prog", "pcaplimit=7", "--pcaplimit=x"};
    EXPECT_EQ(properties.getInt(tweakDefinitions, "", "", "Global::PCAPFileSizeLimit", 3, argv2), 7);
}

TEST(Settings, UnreadableFileIsTreatedAsEmpty)
{
    quon::testing::TempDir dir;
    // A folder where the file should be cannot be read, even by root.
    std::filesystem::create_directories(dir.path() / "rt.conf");
    // The value 2 differs from the default 10000, so the result proves that the search went on to
    // this file and did not drop to the default.
    auto install = dir.write("install/rt.conf", "[ZU]\nParamSyncServerPort=2\n");
    TweakProperties properties;
    EXPECT_EQ(properties.getInt(tweakDefinitions, (dir.path() / "rt.conf").string(), install.string(),
                                "ZU::ParamSyncServerPort"),
              2);
}

TEST(Settings, PlainReadersTakeTheUserFileFromAppData)
{
    quon::testing::TempDir dir;
    setenv("APPDATA", dir.str().c_str(), 1);
    dir.write("quon/rt.conf", "[Internal]\nLogRecursive=on\n");
    // No paths are passed here: the reader works out the user's file itself from APPDATA, which
    // therefore has to be set first.
    EXPECT_TRUE(readTweakBool("Internal::LogRecursive"));
    EXPECT_EQ(getUserRtConfPath(), dir.str() + "/quon/rt.conf");
    unsetenv("APPDATA");
}

TEST(Settings, UserFolderIsCreatedWhenMissing)
{
    quon::testing::TempDir dir;
    setenv("APPDATA", (dir.str() + "/fresh").c_str(), 1);
    ::mkdir((dir.str() + "/fresh").c_str(), 0700);
    // The call itself makes the last folder, "quon"; the test made only its parent. The stat below
    // must follow it.
    EXPECT_EQ(getUserConfigDir(), dir.str() + "/fresh/quon");
    struct stat st {};
    EXPECT_EQ(stat((dir.str() + "/fresh/quon").c_str(), &st), 0);
    unsetenv("APPDATA");
}

// Sets variables for one scope; an empty value unsets the variable.
class ScopedVariables {
public:
    // List a name once: the destructor restores in list order, so a second entry for it would put
    // back the value set by the first.
    ScopedVariables(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied, because the pointer from getenv may not outlive the setenv
            // below. No value records that the variable was unset, which differs from set but
            // empty.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);
        }
    }
    ~ScopedVariables()
    {
        for (const auto& [name, value] : saved_)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Paths of all files and folders below the root, in a set so that two listings compare equal
// whatever order the directory is read in. Contents are not compared. The root must exist, or the
// iterator throws.
std::set<std::string> treeOf(const std::filesystem::path& root)
{
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        entries.insert(entry.path().string());
    return entries;
}

// Each variable that can name the folder, the one before it unset, the
// folder missing: the reader finds no file, takes the default and makes
// nothing; with the file in place it takes the file's value.
TEST(Settings, ReadingTheUserFileMakesNothing)
{
    struct Case {
        const char* title;
        const char* appData;
        const char* xdg;
        const char* folder;  // the user's settings folder below the scratch home
    };
    const Case cases[] = {
        {"APPDATA", "appdata", "xdg", "appdata/quon"},
        {"XDG_CONFIG_HOME", "", "xdg", "xdg/quon"},
        {"HOME", "", "", ".config/quon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        quon::testing::TempDir home;
        // An empty name stays empty instead of becoming the scratch home, so ScopedVariables
        // unsets that variable.
        auto full = [&](const char* relative) { return *relative ? home.str() + "/" + relative : std::string(); };
        // Declared after the scratch folder and so destroyed first: the variables are back before
        // the folder they name goes.
        ScopedVariables variables{{"APPDATA", full(c.appData)},
                                  {"XDG_CONFIG_HOME", full(c.xdg)},
                                  {"HOME", home.str()},
                                  {"QUON_PARAM_SYNC_SERVER_PORT", ""}};
        const std::set<std::string> before = treeOf(home.path());
        EXPECT_EQ(readTweakInt("ZU::ParamSyncServerPort"), 10000);
        EXPECT_EQ(getUserRtConfPath(), full(c.folder) + "/rt.conf");
        // Checked after both calls, so neither reading the setting nor asking for the path may
        // have made the folder.
        EXPECT_EQ(treeOf(home.path()), before);
        home.write(std::string(c.folder) + "/rt.conf", "[ZU]\nParamSyncServerPort=10007\n");
        // The same process gets 10007 after 10000, so the earlier miss must not be remembered.
        EXPECT_EQ(readTweakInt("ZU::ParamSyncServerPort"), 10007);
    }
}

TEST(Settings, EveryDefinitionHasAUniqueName)
{
    // insert reports false in its second member when the name is already there, which is how a
    // duplicate shows.
    std::set<std::string> names;
    int rows = 0;
    for (const TweakDefinition* row = tweakDefinitions; row->name; ++row, ++rows)
        EXPECT_TRUE(names.insert(row->name).second) << row->name;
    // Adding or removing a definition means changing this number too.
    EXPECT_EQ(rows, 68);  // the 67 of the settings table and the board-sharing pipe widening
}

TEST(IniFile, KeepCaseAndNoSections)
{
    // No sections, case kept: "Key" and "key" are two entries, so the second line does not replace
    // "Value", and "KEY" finds neither.
    IniFile plain(false, true);
    plain.loadText("Key = Value\nkey=other\n");
    bool found = false;
    EXPECT_EQ(plain.get("Key", &found), "Value");
    EXPECT_TRUE(found);
    EXPECT_EQ(plain.get("KEY", &found), "");
    EXPECT_FALSE(found);
    IniFile keepFirst(true, false);
    // With these flags the first of two equal keys stays, 1 and not 2. Case is folded in this
    // table, so S::A finds a in [s].
    keepFirst.loadText("[s]\na=1\na=2\n", true, false);
    EXPECT_EQ(keepFirst.get("S::A"), "1");
}

TEST(IniFile, SetAndSectionKeys)
{
    IniFile table(true, true);
    // Case is kept, so [zarnex_a1] is a section of its own and its key c must be missing from the
    // list below.
    table.loadText("[Zarnex_A1]\nb=On\na=no\n[zarnex_a1]\nc=1\n[Other]\nd=1\n");
    table.set("Zarnex_A1::e", "On");
    // Names without a separator, without a section or without a key; set ignores them without
    // throwing.
    for (const char* refused : {"", "noSection", "::name", "Zarnex_A1::"})
        table.set(refused, "On");
    // The keys come back sorted, not in file order: b stands before a in the text.
    EXPECT_EQ(table.getSectionKeys("Zarnex_A1"), (std::vector<std::string>{"a", "b", "e"}));
    EXPECT_EQ(table.get("Zarnex_A1::e"), "On");
    EXPECT_TRUE(IniFile(false, true).getSectionKeys("Zarnex_A1").empty());
    // Without kept case the section is compared lower-cased.
    IniFile folded(true, false);
    folded.loadText("[Zarnex_A1]\nKey=1\n");
    // The key was folded as well when it was loaded, so "Key" is listed as "key".
    EXPECT_EQ(folded.getSectionKeys("ZARNEX_A1"), (std::vector<std::string>{"key"}));
}
