// Documents the modrun stand-in must refuse: a null handle and a message that
// says what is wrong, never a crash (this program also runs under ASan).
#include "TempDir.h"
#include "outside/modrun.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <random>
#include <string>

namespace {

// A small valid design; each case below breaks one thing in it.
const char* kValid = R"({
  "format": "quon-sim-design/1",
  "designId": "{11111111-2222-3333-4444-555555555555}",
  "bitstreamId": "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",
  "name": "Tiny",
  "configurations": [ { "index": 0, "boardType": 2915 } ],
  "registers": [ { "name": "Enable", "number": 16, "width": 1 } ],
  "processes": [ { "name": "Process0", "modules": [ { "name": "Buffer_0", "parameters": [
      { "name": "XLength", "type": "uint32", "min": 1, "max": 4096, "default": 64, "frame": { "setting": "width" } },
      { "name": "Bits", "type": "uint32", "default": 8, "frame": { "setting": "bitsPerComponent" } } ] } ] } ],
  "dmas": [ { "module": "Buffer_0", "width": 64, "height": 8 } ],
  "events": [ { "name": "E0", "group": 0, "member": 0 }, { "name": "E1", "group": 0, "member": 1 } ]
})";

// Parses kValid anew on every call, so the edits of one case can't reach the tree of the next.
Json::Value validTree()
{
    Json::Value root;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(kValid, kValid + std::strlen(kValid), &root, &errors);
    return root;
}

// Turns the edited tree back into text, so a broken document enters the loader the same way as an
// intact one. JsonCpp keeps object members sorted by name, so the text has another member order
// than kValid.
std::string write(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    return Json::writeString(w, v);
}

// One broken document: `breakIt` edits a fresh valid tree, and the loader's message must then
// contain `message`.
struct Case {
    // Becomes the test's name once other characters are underscores, so it must stay unique in the
    // table even after that replacement.
    const char* what;
    // Takes the root by reference, so it can also replace the whole document, as "root is a list"
    // does.
    std::function<void(Json::Value&)> breakIt;
    const char* message;  // part of the expected message
};

// Gives a reference into the tree, so an assignment through it changes the document itself. Index
// 0 is XLength and 1 is Bits. A member that isn't there yet is created on access: "role on missing
// DMA" adds "dma" to the frame of Bits that way.
Json::Value& param(Json::Value& root, int i)
{
    return root["processes"][0]["modules"][0]["parameters"][i];
}

// The broken values sit just past a rule set by kValid or by the format: the register is 1 bit
// wide, so an initial value of 2 does not fit; 5000 exceeds the max of 4096; an id of 64
// characters passes the limit of 63. A copied entry lands at index 1, so the message must name the
// second one. "limits on text" also changes the default to a text, so that the added min is what
// remains to refuse.
const Case kCases[] = {
    {"no designId", [](Json::Value& r) { r.removeMember("designId"); }, "designId: required field is missing"},
    {"no name", [](Json::Value& r) { r.removeMember("name"); }, "name: required field is missing"},
    {"other format", [](Json::Value& r) { r["format"] = "quon-sim-design/2"; }, "format: expected"},
    {"id as number", [](Json::Value& r) { r["designId"] = 5; }, "designId: expected a text"},
    {"id too long", [](Json::Value& r) { r["bitstreamId"] = std::string(64, 'a'); }, "bitstreamId: expected a text of 1 to 63"},
    {"registers as object", [](Json::Value& r) { r["registers"] = Json::Value(Json::objectValue); }, "registers: expected a list"},
    {"width as text", [](Json::Value& r) { r["registers"][0]["width"] = "32"; }, "registers[0].width: expected an integer"},
    {"width 65", [](Json::Value& r) { r["registers"][0]["width"] = 65; }, "registers[0].width: expected an integer from 1 to 64"},
    {"register 0", [](Json::Value& r) { r["registers"][0]["number"] = 0; }, "registers[0].number"},
    {"init beyond width", [](Json::Value& r) { r["registers"][0]["initialValue"] = 2; }, "does not fit"},
    {"duplicate register", [](Json::Value& r) { r["registers"].append(r["registers"][0]); }, "registers[1].name"},
    {"isColor as number", [](Json::Value& r) { r["isColor"] = 1; }, "isColor: expected true or false"},
    {"unknown field", [](Json::Value& r) { r["colour"] = true; }, "colour: unknown field"},
    {"unknown type", [](Json::Value& r) { param(r, 0)["type"] = "float"; }, "parameters[0].type"},
    {"default as text", [](Json::Value& r) { param(r, 0)["default"] = "64"; }, "parameters[0].default: expected an integer"},
    {"default over max", [](Json::Value& r) { param(r, 0)["default"] = 5000; }, "parameters[0].default: outside the limits"},
    {"negative uint", [](Json::Value& r) { param(r, 0)["min"] = -1; }, "parameters[0].min"},
    {"max below min", [](Json::Value& r) { param(r, 0)["max"] = 0; }, "parameters[0].max: is below min"},
    {"limits on text", [](Json::Value& r) { param(r, 1)["type"] = "string"; param(r, 1)["default"] = "x"; param(r, 1)["min"] = 0; }, "limits need a numeric type"},
    {"impossible frame", [](Json::Value& r) { param(r, 1)["default"] = 9; }, "dmas[0]: the frame settings"},
    {"role on missing DMA", [](Json::Value& r) { param(r, 1)["frame"]["dma"] = 3; }, "which the design does not have"},
    {"unknown DMA module", [](Json::Value& r) { r["dmas"][0]["module"] = "Buffer_9"; }, "dmas[0].module: no module Buffer_9"},
    {"DMA format", [](Json::Value& r) { r["dmas"][0]["format"] = "bayer"; }, "dmas[0].format"},
    {"group 64", [](Json::Value& r) { r["events"][0]["group"] = 64; }, "events[0].group"},
    {"member 16", [](Json::Value& r) { r["events"][0]["member"] = 16; }, "events[0].member"},
    {"member clash", [](Json::Value& r) { r["events"][1]["member"] = 0; }, "events[1].member: clashes"},
    {"sole in a group", [](Json::Value& r) { r["events"][1]["member"] = "sole"; }, "events[1].member: clashes"},
    {"payload 300", [](Json::Value& r) { r["events"][0]["payload"] = 300; }, "events[0].payload"},
    {"enable register unknown", [](Json::Value& r) { r["events"][0]["enableRegister"] = "Nope"; }, "no register Nope"},
    {"operator folder outside", [](Json::Value& r) { r["operatorDir"] = "../../etc"; }, "operatorDir"},
    {"same config twice", [](Json::Value& r) { r["configurations"].append(r["configurations"][0]); }, "configurations[1].index"},
    {"user info twice", [](Json::Value& r) { Json::Value u; u["name"] = "DESIGN_NAME"; u["text"] = "x"; r["userInfos"].append(u); }, "userInfos[0].name"},
    {"firmware without version", [](Json::Value& r) { r["kind"] = "firmware"; }, "firmwareVersion"},
    {"root is a list", [](Json::Value& r) { r = Json::Value(Json::arrayValue); }, "document: expected an object"},
};

// Holds no state; it only carries the case, so every row runs and fails as a test of its own.
class Refusal : public ::testing::TestWithParam<Case> {};

TEST_P(Refusal, BrokenDocumentGivesNullAndMessage)
{
    Json::Value root = validTree();
    GetParam().breakIt(root);
    const std::string doc = write(root);
    HapDesign* d = HapLoadDesignFromBuffer(doc.data(), doc.size(), 0);
    // Copied before the unload below, which could replace the runtime's last error.
    const std::string message = HapGetLastErrorText();
    // Not an ASSERT: after a wrongly accepted document the unload and the message checks must
    // still run.
    EXPECT_EQ(d, nullptr);
    if (d)
        HapUnloadHapFile(d);
    // Looks for a part only, so the wording around it may change without touching the table.
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
    // A buffer has no path, so the message has to name memory as the source.
    EXPECT_NE(message.find("Design document memory"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Documents, Refusal, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here: "no
                             // designId" becomes "no_designId".
                             std::string n = info.param.what;
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// Backs the whole table: if kValid itself were refused, the cases would no longer show that their
// one edit is the cause.
TEST(RefusalBase, TheBaseDocumentLoads)
{
    HapDesign* d = HapLoadDesignFromBuffer(kValid, std::strlen(kValid), 0);
    ASSERT_NE(d, nullptr) << HapGetLastErrorText();
    EXPECT_EQ(HapUnloadHapFile(d), 0);
}

// A document cut anywhere is refused, whatever the cut leaves.
TEST(RefusalText, TruncatedDocumentsAreRefused)
{
    const std::string doc = kValid;
    // Lengths 0, 7, 14 and so on, all below size - 1, so the closing brace is missing from each
    // piece. Length 0 passes an empty buffer.
    for (size_t cut = 0; cut < doc.size() - 1; cut += 7) {
        HapDesign* d = HapLoadDesignFromBuffer(doc.data(), cut, 0);
        EXPECT_EQ(d, nullptr) << cut;
        // Asks for any text at all, since an empty buffer and broken JSON need not be reported
        // alike.
        EXPECT_NE(std::string(HapGetLastErrorText()), "");
        if (d)
            HapUnloadHapFile(d);
    }
    quon::testing::TempDir dir;
    // The same kind of cut through a file, where the message must name the file as well as the
    // cause.
    const auto path = dir.write("cut.hap", doc.substr(0, doc.size() / 2));
    EXPECT_EQ(HapLoadHapFileWithType(path.c_str(), 0, 0), nullptr);
    const std::string message = HapGetLastErrorText();
    EXPECT_NE(message.find("cut.hap"), std::string::npos) << message;
    EXPECT_NE(message.find("not valid JSON"), std::string::npos) << message;
}

TEST(RefusalText, MissingFilesAndEmptyInput)
{
    quon::testing::TempDir dir;
    // Only composed, never written, so the file doesn't exist.
    const std::string missing = (dir.path() / "missing.hap").string();
    EXPECT_EQ(HapLoadHapFileWithType(missing.c_str(), 0, 0), nullptr);
    EXPECT_NE(std::string(HapGetLastErrorText()).find("missing.hap"), std::string::npos);
    EXPECT_EQ(HapLoadHapFileWithType(dir.str().c_str(), 0, 0), nullptr);  // a folder
    EXPECT_EQ(HapLoadHapFileWithType(nullptr, 0, 0), nullptr);
    EXPECT_EQ(HapLoadHapFileWithType("", 0, 0), nullptr);
    // The length is not zero, so the null pointer itself has to be noticed.
    EXPECT_EQ(HapLoadDesignFromBuffer(nullptr, 10, 0), nullptr);
    // The reverse: good text behind the pointer, but a length of 0 must count as no document.
    EXPECT_EQ(HapLoadDesignFromBuffer(kValid, 0, 0), nullptr);
    const auto empty = dir.write("empty.hap", "");
    EXPECT_EQ(HapLoadHapFileWithType(empty.c_str(), 0, 0), nullptr);
    EXPECT_NE(std::string(HapGetLastErrorText()).find("empty"), std::string::npos);
}

TEST(RefusalText, TenMegabytesOfGarbage)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(42);
    std::string garbage(10u << 20, '\0');
    // Keeps the low 8 bits of each number, so zero bytes occur too and the content can't be
    // treated as a C string.
    for (char& c : garbage)
        c = char(random());
    quon::testing::TempDir dir;
    const auto path = dir.write("garbage.hap", garbage);
    EXPECT_EQ(HapLoadHapFileWithType(path.c_str(), 0, 0), nullptr);
    EXPECT_NE(std::string(HapGetLastErrorText()).find("not valid JSON"), std::string::npos);
    EXPECT_EQ(HapLoadDesignFromBuffer(garbage.data(), garbage.size(), 0), nullptr);

    // Deep nesting stops at the parser's depth limit instead of the stack.
    const std::string deep(10u << 20, '[');
    // Each '[' is valid where it stands, so unlike the random bytes this input keeps the parser
    // descending.
    EXPECT_EQ(HapLoadDesignFromBuffer(deep.data(), deep.size(), 0), nullptr);
    EXPECT_NE(std::string(HapGetLastErrorText()), "");
}

}  // namespace
