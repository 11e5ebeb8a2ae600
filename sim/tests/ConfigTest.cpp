// Board descriptions from a configuration document.
#include "BoardConfig.h"
#include "ChildProcess.h"
#include "CxpState.h"
#include "TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace {

using quon::sim::parseSimConfig;

// The type and folder appear as fields of the board, and the type again as an information key.
// Since at() throws on a missing key, the last check also shows that "applet/uuid" is present with
// an empty value.
TEST(SimConfig, BuiltInBoardIsTheSinglePortCoaXPressBoard)
{
    const auto cfg = quon::sim::builtInConfig();
    ASSERT_EQ(cfg.boards.size(), 1u);
    const auto& b = cfg.boards[0];
    EXPECT_EQ(b.index, 0u);
    EXPECT_EQ(b.type, 2915u);
    EXPECT_EQ(b.folder, "TB12-QL-1A");
    EXPECT_EQ(b.infoInt.at("board/type"), 2915);
    EXPECT_EQ(b.infoString.at("applet/uuid"), "");
}

// Values under "info" are sorted by their JSON type, numbers into infoInt and texts into
// infoString. The partition list becomes a count and keys numbered by place in the list, not by
// "version". The register key "0x10" is read as hexadecimal, so it lands at 16.
TEST(SimConfig, DocumentSetsKeysPartitionsAndRegisters)
{
    std::string error;
    const auto cfg = parseSimConfig(R"({"boards":[{"index":2,"type":3650,"reconfigurable":true,
        "partitions":[{"version":1,"appuuid":"{a}"},{"version":2,"dname":"D"}],"warmboot":1,
        "info":{"pocl":0,"applet/uuid":"{x}"},"registers":{"0x10":5}}]})", error);
    ASSERT_TRUE(cfg) << error;
    // Boards are looked up by their index, not their place in the list: the only board stands
    // first, yet board(2) finds it and board(0) gives null.
    const auto* b = cfg->board(2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->infoInt.at("pocl"), 0);
    EXPECT_EQ(b->infoInt.at("board/partitions/count"), 2);
    EXPECT_EQ(b->infoInt.at("board/partitions/warmboot"), 1);
    EXPECT_EQ(b->infoString.at("board/partitions/appuuid/0"), "{a}");
    EXPECT_EQ(b->infoString.at("applet/uuid"), "{x}");
    EXPECT_EQ(b->registers.at(16), 5u);
    EXPECT_EQ(cfg->board(0), nullptr);
}

// The number of CoaXPress connectors follows from the board type, four for 2660 and one for 2915,
// unless "cxpPorts" says otherwise. The third board shows this: a 2915 set to 0 has none.
TEST(SimConfig, CamerasArePlacedOnTheConnectorsOfTheBoardType)
{
    EXPECT_EQ(quon::sim::builtInConfig().boards[0].cxpPorts, 1u);
    EXPECT_TRUE(quon::sim::builtInConfig().boards[0].cameras.empty());  // its camera port: the test pattern
    std::string error;
    const auto cfg = parseSimConfig(R"({"boards":[{"type":2660,"cameras":[{"port":3,"revision":"0x10001",
        "speed":3125,"links":2,"zipped":true,"description":"cam.xml","userId":"u"}]},
        {"index":1,"type":3650},{"index":2,"type":2915,"cxpPorts":0}]})", error);
    ASSERT_TRUE(cfg) << error;
    const auto& b = cfg->boards[0];
    EXPECT_EQ(b.cxpPorts, 4u);
    ASSERT_EQ(b.cameras.size(), 1u);
    EXPECT_EQ(b.cameras[0].port, 3u);
    // The document gives the revision as a hexadecimal text, and the reader turns it into a
    // number.
    EXPECT_EQ(b.cameras[0].revision, 0x10001u);
    EXPECT_EQ(b.cameras[0].speed, 3125u);
    EXPECT_EQ(b.cameras[0].links, 2u);
    EXPECT_TRUE(b.cameras[0].zipped);
    EXPECT_EQ(b.cameras[0].description, "cam.xml");
    EXPECT_EQ(cfg->boards[1].cxpPorts, 0u);  // a GigE board
    EXPECT_EQ(cfg->boards[2].cxpPorts, 0u);
    EXPECT_TRUE(cfg->boards[2].cameras.empty());
}

TEST(SimConfig, BadDocumentsAreRefusedWithAMessage)
{
    // Each text should have one thing wrong. The doubled camera port, for example, is tried on a
    // 2660, whose four connectors make port 1 valid, so that the doubling is what gets refused.
    const char* bad[] = {
        "", "{", "[]", R"({"boards":[]})", R"({"boards":[1]})", R"({"boards":[{"index":-1}]})",
        R"({"boards":[{"index":0},{"index":0}]})", R"({"boards":[{"dmaChannels":99}]})",
        R"({"boards":[{"registers":{"x":1}}]})", R"({"boards":[{"registers":{"99999":1}}]})",
        R"({"boards":[{"info":{"k":[1]}}]})", R"({"boards":[{"folder":3}]})",
        R"({"boards":[{"cameras":{}}]})", R"({"boards":[{"cameras":[{"port":1}]}]})",
        R"({"boards":[{"type":3650,"cameras":[{"port":0}]}]})", R"({"boards":[{"cameras":[{"speed":1000}]}]})",
        R"({"boards":[{"cameras":[{"links":0}]}]})", R"({"boards":[{"cameras":[{"link":"gige"}]}]})",
        R"({"boards":[{"cameras":[{"revision":"0x30000"}]}]})", R"({"boards":[{"cameras":[{"port":-1}]}]})",
        R"({"boards":[{"cameras":[{"controlPacketSizeMax":10}]}]})", R"({"boards":[{"cxpPorts":9}]})",
        R"({"boards":[{"type":2660,"cameras":[{"port":1},{"port":1}]}]})",
        R"({"boards":[{"reconfigurable":"yes"}]})", R"({"boards":[{"cameras":[{"zipped":"no"}]}]})",
    };
    for (const char* text : bad) {
        // A fresh string for each text, so that a message left from the one before cannot pass for
        // this one's.
        std::string error;
        EXPECT_FALSE(parseSimConfig(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// A number out of its range is refused naming its key and the value given.
TEST(SimConfig, ANumberOutOfItsRangeIsRefusedNamingItsKeyAndValue)
{
    const struct {
        const char* text;
        const char* named;
    } cases[] = {
        {R"({"boards":[{"dmaChannels":17}]})", "\"dmaChannels\": 17"},
        {R"({"boards":[{"dmaChannels":0}]})", "\"dmaChannels\": 0"},
        {R"({"boards":[{"index":64}]})", "\"index\": 64"},
        {R"({"boards":[{"userAreaSize":65537}]})", "\"userAreaSize\": 65537"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseSimConfig(c.text, error)) << c.text;
        // The key and value may stand anywhere in the message, but must appear together as the
        // document writes them, such as "dmaChannels": 17.
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << ": " << error;
    }
}

// An unknown link kind is refused with the kinds the reader takes: each kind
// the message names places a camera on a board of its type, and each kind a
// board takes is named.
TEST(SimConfig, AnUnknownLinkNamesEveryLinkKindTheReaderTakes)
{
    // Each link kind with a board type that takes it. The first loop below checks that the message
    // names every kind listed here, the second that it names no other, so a new link kind in the
    // reader needs an entry here too.
    const std::map<std::string, const char*> boardOfKind = {
        {"cxp", "2915"}, {"cl", "2626"}, {"clhs", "2658"}, {"gige", "3650"}};
    std::string error;
    ASSERT_FALSE(parseSimConfig(R"({"boards":[{"cameras":[{"link":"usb"}]}]})", error));
    std::set<std::string> named;
    // Picks out words written as ("cxp"), in quotes directly inside parentheses. The raw string
    // needs its own delimiter because the pattern itself contains a parenthesis followed by a
    // quote, which would end a plain one.
    const std::regex quoted(R"re(\("([a-z]+)"\))re");
    for (auto it = std::sregex_iterator(error.begin(), error.end(), quoted); it != std::sregex_iterator(); ++it)
        named.insert((*it)[1]);
    for (const auto& [kind, type] : boardOfKind) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(named.count(kind)) << error;
        // A string of its own, so that error keeps the message being examined for the output of
        // the later checks.
        std::string refused;
        // For clhs this builds {"boards":[{"type":2658,"cameras":[{"link":"clhs"}]}]}, with the
        // camera's port left to its default.
        EXPECT_TRUE(parseSimConfig(std::string(R"({"boards":[{"type":)") + type + R"(,"cameras":[{"link":")" + kind +
                                       R"("}]}]})",
                                   refused))
            << refused;
    }
    for (const std::string& kind : named)
        EXPECT_TRUE(boardOfKind.count(kind)) << "the message names " << kind << ", which no board takes: " << error;
}

// A key the reader does not know is a misspelling until shown otherwise: the
// message names it and where it stands.
TEST(SimConfig, UnknownKeysAreRefusedByName)
{
    // The message starts with the place of the key: the board by its index (3 for the first board
    // of the second text), then the camera or partition. Keys are case-sensitive, so "Link" and
    // "appUuid" are unknown although "link" and "appuuid" are taken.
    const struct {
        const char* text;
        const char* error;  // the start of the message
    } cases[] = {
        {R"({"boards":[{"index":0,"dmaChanels":2}]})", "board 0: unknown key \"dmaChanels\" (it may have \"index\","},
        {R"({"boards":[{"index":3,"typo":2915}]})", "board 3: unknown key \"typo\""},
        {R"({"boards":[{"index":0}],"board":[]})", "the document: unknown key \"board\" (it may have \"boards\")"},
        {R"({"boards":[{"index":1,"cameras":[{"port":0,"Link":"cxp"}]}]})", "board 1, a camera: unknown key \"Link\""},
        {R"({"boards":[{"index":2,"partitions":[{"uuid":"x","appUuid":"y"}]}]})",
         "board 2, a partition: unknown key \"appUuid\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseSimConfig(c.text, error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n" << error;
    }
    // Every key the installed board files use is known.
    std::string error;
    // The values must also agree with each other for the document to pass: the camera uses port 0
    // and one link, which fits the single connector given by "cxpPorts".
    EXPECT_TRUE(parseSimConfig(R"({"boards":[{"index":0,"type":2915,"folder":"F","dmaChannels":2,"userAreaSize":4,
        "reconfigurable":true,"partitions":[{"version":1,"revision":0,"uuid":"u","appuuid":"a","dname":"d"}],
        "coldboot":0,"warmboot":0,"info":{"k":1},"registers":{"1":2},"gigePorts":0,"cxpPorts":1,
        "cameras":[{"port":0,"link":"cxp","links":1,"speed":1250,"discoverySpeed":1250,"controlPacketSizeMax":64,
        "revision":65536,"versionsSupported":1,"tags":true,"description":"","zipped":false,"vendor":"v",
        "model":"m","manufacturerInfo":"i","version":"1","firmware":"f","serial":"s","userId":"u",
        "powered":true}]}]})", error)) << error;
}

// "links" and "linkPorts" complete each other. The list [1,0] gives two links, and two links on
// port 0 without a list give the connectors 0 and 1.
TEST(SimConfig, CameraLinkHsCamerasNameTheConnectorsOfTheirLinks)
{
    std::string error;
    const auto cfg = parseSimConfig(R"({"boards":[{"type":1874,"cameras":[{"port":1,"link":"clhs","linkPorts":[1,0]}]},
        {"index":1,"type":2657,"cameras":[{"port":0,"link":"clhs","links":2}]}]})", error);
    ASSERT_TRUE(cfg) << error;
    const auto& master1 = cfg->boards[0].cameras.at(0);
    EXPECT_EQ(master1.linkPorts, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(master1.links, 2u);
    // The document names no model, so this is the one the reader fills in for this link kind.
    EXPECT_EQ(master1.model, "SimCam CLHS");
    EXPECT_EQ(cfg->boards[1].cameras.at(0).linkPorts, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(quon::sim::clhsPortsOfType(2658), 2u);
    EXPECT_EQ(quon::sim::clhsPortsOfType(2915), 0u);
    // A list must begin with the camera's own port, so [1,0] is taken for port 1 above and refused
    // for port 0 here, and no connector may appear twice. Two links on port 1 without a list would
    // count up to connector 2, which the first text shows refused.
    const char* bad[] = {
        R"({"boards":[{"type":1874,"cameras":[{"port":2,"link":"clhs"}]}]})",
        R"({"boards":[{"type":1874,"cameras":[{"port":0,"link":"clhs","linkPorts":[1,0]}]}]})",
        R"({"boards":[{"type":1874,"cameras":[{"port":0,"link":"clhs","linkPorts":[0,0]}]}]})",
        R"({"boards":[{"type":1874,"cameras":[{"port":0,"link":"clhs","linkPorts":[0,"x"]}]}]})",
        R"({"boards":[{"type":1874,"cameras":[{"port":1,"link":"clhs","links":2}]}]})",
        R"({"boards":[{"type":2915,"cameras":[{"port":0,"link":"clhs"}]}]})",
    };
    for (const char* text : bad)
        EXPECT_FALSE(parseSimConfig(text, error)) << text;
}

}  // namespace

// args: the QUON_SIM_CONFIG to use, the file for standard error. Reports the
// configuration's problem twice; exits 0 when the description in use is the
// built-in one.
QUON_TEST_CHILD(simConfigSource)
{
    ::setenv("QUON_SIM_CONFIG", args[0].c_str(), 1);
    // The parent reads this file once the child has ended. Exit code 2 keeps a failure here apart
    // from the two answers 0 and 1.
    if (!std::freopen(args[1].c_str(), "w", stderr))
        return 2;
    quon::sim::reportSimConfigProblem();
    // The second call must add nothing, which the parent checks by counting the lines.
    quon::sim::reportSimConfigProblem();
    return quon::sim::simConfig().source == "built-in" ? 0 : 1;
}

TEST(SimConfig, ANamedFileThatIsMissingOrMalformedIsRefusedOnceOnOneLine)
{
    quon::testing::TempDir dir;
    // A null reason marks the file that is in order: nothing is reported and the configuration
    // does not come from the built-in board.
    const struct {
        std::string file;
        const char* reason;  // after "quon-sim: <file> (QUON_SIM_CONFIG): "
        bool builtIn;
    } cases[] = {
        {(dir.path() / "missing.json").string(), "No such file or directory", true},
        // The parser's message of several lines, on one.
        {dir.write("malformed.json", "{\n  \"boards\": [\n").string(), "not a valid JSON document: Line 3, Column 1: ",
         true},
        {dir.write("empty.json", R"({"boards":[]})").string(), "the document needs a non-empty list \"boards\"", true},
        // A name of the document with a line break, quoted in the reason.
        {dir.write("link.json", R"({"boards":[{"cameras":[{"link":"c\nl"}]}]})").string(), "camera link \"c l\"", true},
        {dir.write("misspelt.json", R"({"boards":[{"index":0,"dmaChanels":2}]})").string(),
         "board 0: unknown key \"dmaChanels\"", true},
        {dir.write("good.json", R"({"boards":[{"index":0}]})").string(), nullptr, false},
    };
    // Each case runs in a child process of its own, because the environment variable, the
    // redirected standard error and the report made once belong to a process.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The same file serves every case, as the child opens it for writing and so empties it
        // first.
        const auto errors = dir.path() / "stderr.txt";
        EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("simConfigSource", {c.file, errors.string()})),
                  c.builtIn ? 0 : 1);
        std::ifstream in(errors);
        std::stringstream read;
        read << in.rdbuf();
        const std::string text = read.str();
        if (!c.reason) {
            EXPECT_EQ(text, "");
            continue;
        }
        // The start and the end are checked apart because the text between them may be longer than
        // the reason listed, as with the parser's own message.
        const std::string start = "quon-sim: " + c.file + " (QUON_SIM_CONFIG): " + c.reason;
        const std::string end = "; using the built-in board\n";
        EXPECT_EQ(text.rfind(start, 0), 0u) << text;
        // Without this, a shorter text would make the subtraction below wrap around, and substr
        // would throw.
        ASSERT_GE(text.size(), end.size());
        EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
        // A single line break proves two things: the second report stayed silent, and a reason of
        // several lines was folded into one.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

TEST(SimConfig, ADescriptionNoCameraMemoryHoldsOrThatCannotBeReadIsRefusedWhenTheFileIsRead)
{
    // A megabyte of description that deflates well fits zipped; one that
    // does not deflate does not fit at all.
    quon::testing::TempDir dir;
    std::string large;
    // The numbers differ from line to line, but the repeated tags make the text shrink well. Some
    // 18000 lines reach the megabyte, so the product stays near 140 million and fits an int.
    for (int i = 0; large.size() < (1u << 20); ++i)
        large += "<Integer Name=\"Pad" + std::to_string(i) + "\"><Value>" + std::to_string(i * 7919) + "</Value></Integer>\n";
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(3);
    std::string noise(400000, ' ');
    // 90 different printable characters carry about 6.5 bits each, so no packing brings the 400000
    // bytes much below 325000.
    for (char& c : noise)
        c = static_cast<char>('!' + random() % 90);
    dir.write("large.xml", large);
    const std::string noisy = dir.write("noise.xml", noise).string();
    const std::string empty = dir.write("empty.xml", "").string();
    // Relative to the board file's folder, not to the working folder.
    const std::string missing = (dir.path() / "missing.xml").string();
    // The board file gives the bare file name, while the message is expected to show the full
    // path, as the reader resolves the name against the board file's folder.
    const struct {
        const char* description;
        std::string reason;  // after "quon-sim: <file> (QUON_SIM_CONFIG): "; empty: none
        std::string detail;
    } cases[] = {
        {"large.xml", "", ""},
        {"noise.xml", "camera description " + noisy + ": 400000 bytes, zipped ",
         "more than the " + std::to_string(quon::sim::kCameraFileBytes) + " bytes"},
        {"missing.xml", "camera description " + missing + " cannot be read: No such file or directory",
         "; using the built-in board"},
        {"empty.xml", "camera description " + empty + " holds nothing", "; using the built-in board"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Rewritten for each case in the folder that holds the descriptions, since their names are
        // looked up from there.
        const std::string file =
            dir.write("boards.json", std::string(R"({"boards":[{"index":0,"cameras":[{"port":0,"description":")") +
                                         c.description + "\"}]}]}")
                .string();
        const auto errors = dir.path() / "stderr.txt";
        // The child exits with 1 when the file was used and with 0 when it fell back to the
        // built-in board.
        EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("simConfigSource", {file, errors.string()})),
                  c.reason.empty() ? 1 : 0);
        std::ifstream in(errors);
        std::stringstream read;
        read << in.rdbuf();
        const std::string text = read.str();
        if (c.reason.empty()) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(text.rfind("quon-sim: " + file + " (QUON_SIM_CONFIG): " + c.reason, 0), 0u) << text;
        // Looked for anywhere in the text, because the zipped size stands before it in the noise
        // case and depends on the compressor.
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    }
}
