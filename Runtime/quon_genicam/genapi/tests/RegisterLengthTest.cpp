// Register lengths that no camera register can have, from the description or
// from the camera itself, are refused as GenICam exceptions before the engine
// allocates a buffer of that length (a failed allocation aborts the process).
#include "EngineDevice.h"
#include "GenApi.h"
#include "CountingPort.h"
#include "MemoryPort.h"
#include "RegisterLengthGuard.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {

std::string description(const std::string& textLength, const std::string& wideLength = "<pLength>WideLength</pLength>")
{
    return R"xml(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="LengthCamera" VendorName="Tarvex" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000021" VersionGuid="00000000-0000-0000-0000-000000000022"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>Text</pFeature><pFeature>Shown</pFeature></Category>
  <StringReg Name="Text"><Address>0x100</Address>)xml" +
           textLength + R"xml(<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <Integer Name="Sixteen"><Value>16</Value></Integer>
  <Integer Name="Terabyte"><Value>1099511627776</Value></Integer>
  <IntReg Name="TextLength"><Address>0x10</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="WideLength"><Address>0x18</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Shown"><pValue>Wide</pValue></Integer>
  <IntReg Name="Wide"><Address>0x20</Address>)xml" +
           wideLength + R"xml(<AccessMode>RO</AccessMode>
    <pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>)xml";
}

// A big-endian 64-bit register the camera sets by itself.
void set64(CameraMemory& memory, uint64_t address, uint64_t value)
{
    memory.Set32BE(address, static_cast<uint32_t>(value >> 32));
    memory.Set32BE(address + 4, static_cast<uint32_t>(value));
}

// The exception's text, or "" when nothing was thrown.
template <class Code>
std::string invalidArgument(Code&& code)
{
    try {
        code();
    } catch (const GenICam::InvalidArgumentException& e) {
        return e.GetDescription();
    }
    return "";
}

}  // namespace

TEST(RegisterLengthTest, DescriptionLengthsNoRegisterCanHaveAreRefusedAtLoading)
{
    const struct {
        std::string textLength;
        std::string wideLength;
        std::string refusal;
    } refused[] = {
        // The engine saturates what does not fit 64 bits.
        {"<Length>" + std::string(99, '2') + "8</Length>", "<Length>8</Length>", "'Text' has a length of 9223372036854775807"},
        {"<Length>-1</Length>", "<Length>8</Length>", "'Text' has a length of -1"},
        {"<Length>16777217</Length>", "<Length>8</Length>", "'Text' has a length of 16777217"},
        {"<Length>0</Length>", "<Length>8</Length>", "'Text' has a length of 0"},
        {"<pLength>Terabyte</pLength>", "<Length>8</Length>", "'Text' has a length of 1099511627776"},
        // A number's register: 1 to 8 bytes.
        {"<Length>16</Length>", "<Length>0</Length>", "'Wide' has a length of 0"},
        {"<Length>16</Length>", "<Length>9</Length>", "'Wide' has a length of 9"},
        {"<Length>16</Length>", "<pLength>Sixteen</pLength>", "'Wide' has a length of 16"},
        // The engine finds a node nested in another one by its name too.
        {"<Length>16</Length><IntReg Name=\"Nested\"><Address>0x40</Address><Length>0</Length><pPort>Device</pPort>"
         "</IntReg>",
         "<Length>8</Length>", "'Nested' has a length of 0"},
        // A length held by a register that comes later in the document: that
        // register's own length is checked before the engine reads it.
        {"<pLength>Later</pLength><IntReg Name=\"Later\"><Address>0x40</Address><Length>" + std::string(99, '5') +
             "8</Length><pPort>Device</pPort></IntReg>",
         "<Length>8</Length>", "'Later' has a length of 9223372036854775807"},
        {"<pLength>Via</pLength><Integer Name=\"Via\"><pValue>Deep</pValue></Integer><IntReg Name=\"Deep\">"
         "<Address>0x40</Address><Length>-1</Length><pPort>Device</pPort></IntReg>",
         "<Length>8</Length>", "'Deep' has a length of -1"},
    };
    for (const auto& row : refused) {
        CNodeMapRef map;
        const std::string why =
            invalidArgument([&] { map._LoadXMLFromString(description(row.textLength, row.wideLength).c_str()); });
        EXPECT_NE(why.find("Register " + row.refusal + " bytes"), std::string::npos)
            << row.textLength << row.wideLength << ": " << why;
    }

    // The longest register loads; shorter ones read.
    for (const char* length : {"<Length>16</Length>", "<pLength>Sixteen</pLength>", "<Length>16777216</Length>"}) {
        CNodeMapRef map;
        map._LoadXMLFromString(description(length).c_str());
        CameraMemory memory(0x1000);
        memory.SetText(0x100, "camera");
        MemoryPort camera(memory);
        ASSERT_TRUE(map._Connect(&camera, "Device"));
        if (std::string(length) != "<Length>16777216</Length>") {
            EXPECT_EQ(std::string(CStringPtr(map._GetNode("Text"))->GetValue().c_str()), "camera") << length;
        }
    }
}

TEST(RegisterLengthTest, LengthsTheCameraDecidesAreCheckedBeforeEachAccess)
{
    CameraMemory memory(0x1000);
    memory.SetText(0x100, "camera");
    set64(memory, 0x10, 16);
    set64(memory, 0x18, 4);
    set64(memory, 0x20, 0x01020304'00000000);
    MemoryPort camera(memory);
    CNodeMapRef map;
    map._LoadXMLFromString(description("<pLength>TextLength</pLength>").c_str());
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    CStringPtr text(map._GetNode("Text"));
    CIntegerPtr shown(map._GetNode("Shown"));
    EXPECT_EQ(text->GetValue(), "camera");
    EXPECT_EQ(shown->GetValue(), 0x01020304);

    // The camera now reports lengths no register can have: the accesses are
    // refused, directly and through a feature whose value is such a register.
    set64(memory, 0x10, uint64_t{1} << 40);
    set64(memory, 0x18, ~uint64_t{0});
    EXPECT_NE(invalidArgument([&] { text->GetValue(); }).find("Register 'Text' has a length of 1099511627776"),
              std::string::npos);
    EXPECT_NE(invalidArgument([&] { shown->GetValue(); }).find("Register 'Wide' has a length of -1"),
              std::string::npos);

    // A number's register of no bytes would be read as whatever the
    // engine's buffer held; of nine, past the number.
    for (uint64_t wide : {uint64_t{0}, uint64_t{9}}) {
        set64(memory, 0x18, wide);
        EXPECT_NE(invalidArgument([&] { shown->GetValue(); })
                      .find("Register 'Wide' has a length of " + std::to_string(wide) + " bytes"),
                  std::string::npos);
    }

    // And served again once the camera's lengths are sound.
    set64(memory, 0x10, 16);
    set64(memory, 0x18, 8);
    EXPECT_EQ(text->GetValue(), "camera");
    EXPECT_EQ(shown->GetValue(), 0x0102030400000000);
}

TEST(RegisterLengthTest, EachLengthIsWorkedOutOncePerAccess)
{
    // One read of Text: an access check and the value, two engine calls;
    // the camera's length of Text is checked before them once (it was
    // before each), so the register holding it is read once more than the
    // engine reads it for the value.
    constexpr int64_t kTextLength = 0x10;  // read every time (NoCache)
    CameraMemory memory(0x1000);
    memory.SetText(0x100, "camera");
    set64(memory, kTextLength, 16);
    set64(memory, 0x18, 4);
    const std::string xml = description("<pLength>TextLength</pLength>");
    CountingPort camera(memory);
    CNodeMapRef map;
    map._LoadXMLFromString(xml.c_str());
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    CStringPtr text(map._GetNode("Text"));
    EXPECT_EQ(text->GetValue(), "camera");
    const int ours = camera.readsAt[kTextLength];

    CountingPort bare(memory);
    ArvDevice* device = engine::NewPortDevice();
    ArvGc* gc = arv_gc_new(device, xml.data(), xml.size());
    arv_gc_set_register_cache_policy(gc, ARV_REGISTER_CACHE_POLICY_DISABLE);
    engine::SetPort(device, &bare);
    // The engine calls the node map makes for the value: the text and its capacity.
    GError* error = nullptr;
    arv_gc_string_get_value(ARV_GC_STRING(arv_gc_get_node(gc, "Text")), &error);
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    arv_gc_string_get_max_length(ARV_GC_STRING(arv_gc_get_node(gc, "Text")), &error);
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    engine::SetPort(device, nullptr);
    g_object_unref(gc);
    g_object_unref(device);
    EXPECT_GT(bare.readsAt[kTextLength], 0);
    EXPECT_EQ(ours, bare.readsAt[kTextLength] + 1);
}

namespace {

// A description of the given nodes beside a port "Device", Root listing feature.
std::string describe(const std::string& nodes, const std::string& feature)
{
    return R"xml(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="LoopCamera" VendorName="Tarvex" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000023" VersionGuid="00000000-0000-0000-0000-000000000024"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>)xml" +
           feature + "</pFeature></Category>\n" + nodes + R"xml(
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>)xml";
}

std::string intReg(const std::string& name, const std::string& address, const std::string& length,
                   const std::string& more = "")
{
    return "<IntReg Name=\"" + name + "\">" + address + length + more +
           "<AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign>"
           "<Endianess>BigEndian</Endianess></IntReg>\n";
}

std::string integer(const std::string& name, const std::string& body)
{
    return "<Integer Name=\"" + name + "\">" + body + "</Integer>\n";
}

std::string swissKnife(const std::string& name, const std::string& variable)
{
    return "<IntSwissKnife Name=\"" + name + "\"><pVariable Name=\"X\">" + variable +
           "</pVariable><Formula>X+1</Formula></IntSwissKnife>\n";
}

const std::string kAt = "<Address>0x10</Address>";
const std::string kFour = "<Length>4</Length>";

// Registers R0 .. R(n-1) behind a string: each holds the next one's length,
// the last of every run of `run` (as long as an access may reach) a fixed
// length; or, fixed, all of a fixed length.
std::string lengthChain(int n, bool fixed, int run = GenApi::engine::RegisterLengthGuard::kMostLengthChecks)
{
    std::string nodes = "<StringReg Name=\"Text\"><Address>0x100</Address>" +
                        std::string(fixed ? "<Length>4</Length>" : "<pLength>R0</pLength>") +
                        "<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>\n";
    for (int i = 0; i < n; ++i) {
        const std::string address = "<Address>" + std::to_string(0x200 + 4 * i) + "</Address>";
        nodes += intReg("R" + std::to_string(i), address,
                        fixed || i + 1 == n || (i + 1) % run == 0 ? kFour
                                                                  : "<pLength>R" + std::to_string(i + 1) + "</pLength>");
    }
    return describe(nodes, "Text");
}

}  // namespace

TEST(RegisterLengthTest, ValuesReadFromThemselvesAreRefusedAtLoading)
{
    // The engine works these out by recursion without end.
    const struct {
        const char* what;
        std::string nodes;
        std::string circle;
    } refused[] = {
        {"a register whose length is itself", intReg("A", kAt, "<pLength>A</pLength>"), "A -> A"},
        {"two registers holding each other's length",
         intReg("A", kAt, "<pLength>B</pLength>") + intReg("B", kAt, "<pLength>A</pLength>"), "A -> B -> A"},
        {"a text whose length goes round two registers",
         "<StringReg Name=\"A\"><Address>0x100</Address><pLength>LoopA</pLength><AccessMode>RO</AccessMode>"
         "<pPort>Device</pPort></StringReg>" +
             intReg("LoopA", kAt, "<pLength>LoopB</pLength>") + intReg("LoopB", kAt, "<pLength>LoopA</pLength>"),
         "LoopA -> LoopB -> LoopA"},
        {"a length through an Integer",
         intReg("A", kAt, "<pLength>Via</pLength>") + integer("Via", "<pValue>A</pValue>"), "A -> Via -> A"},
        {"a length through two Integers",
         "<StringReg Name=\"A\"><Address>0x100</Address><pLength>I</pLength><AccessMode>RO</AccessMode>"
         "<pPort>Device</pPort></StringReg>" +
             integer("I", "<pValue>J</pValue>") + integer("J", "<pValue>I</pValue>"),
         "I -> J -> I"},
        // Circles without any length never end either (a read spins for ever).
        {"an Integer that is its own value", integer("A", "<pValue>A</pValue>"), "A -> A"},
        {"a formula of itself", swissKnife("A", "B") + integer("B", "<pValue>A</pValue>"), "A -> B -> A"},
        {"an address that is the register", intReg("A", "<pAddress>A</pAddress>", kFour), "A -> A"},
        {"an index that is the register", intReg("A", "<Address>0</Address><pIndex Offset=\"4\">A</pIndex>", kFour),
         "A -> A"},
        {"an index's offset that is the register",
         intReg("A", "<Address>0</Address><pIndex pOffset=\"A\">One</pIndex>", kFour) + integer("One", "<Value>1</Value>"),
         "A -> A"},
        {"an address formula nested in the register",
         "<IntReg Name=\"A\"><IntSwissKnife Name=\"At\"><pVariable Name=\"X\">A</pVariable><Formula>X</Formula>"
         "</IntSwissKnife><Length>4</Length><pPort>Device</pPort></IntReg>",
         "A -> At -> A"},
        // A structure's register has no name of its own: shown by its entries.
        {"a structure whose length is its entry",
         "<StructReg Comment=\"s\"><Address>0x10</Address><pLength>A</pLength><pPort>Device</pPort>"
         "<StructEntry Name=\"A\"><Bit>0</Bit></StructEntry><StructEntry Name=\"B\"><Bit>1</Bit></StructEntry>"
         "</StructReg>",
         "StructReg holding A, B -> A -> StructReg holding A, B"},
        {"a default value that is itself",
         integer("A", "<pIndex>B</pIndex><ValueIndexed Index=\"1\">5</ValueIndexed><pValueDefault>A</pValueDefault>") +
             integer("B", "<Value>0</Value>"),
         "A -> A"},
    };
    for (const auto& row : refused) {
        CNodeMapRef map;
        const std::string why = invalidArgument([&] { map._LoadXMLFromString(describe(row.nodes, "A").c_str()); });
        EXPECT_NE(why.find("reads a value from itself: " + row.circle), std::string::npos) << row.what << ": " << why;
    }
}

TEST(RegisterLengthTest, CirclesTheEngineDoesNotFollowLoad)
{
    // Invalidators, selectors, access conditions, limits and categories are
    // not worked out while a value is: cameras point these at each other.
    CameraMemory memory(0x1000);
    memory.Set32BE(0x10, 7);
    memory.Set32BE(0x20, 9);
    const std::string nodes =
        intReg("A", kAt, kFour,
               "<pInvalidator>B</pInvalidator><pSelected>B</pSelected><pIsAvailable>Avail</pIsAvailable>"
               "<pIsImplemented>Implemented</pIsImplemented>") +
        intReg("B", "<Address>0x20</Address>", kFour,
               "<pInvalidator>A</pInvalidator><pSelected>A</pSelected><pIsLocked>Locked</pIsLocked>") +
        swissKnife("Avail", "A") + swissKnife("Locked", "B") + swissKnife("Implemented", "A") +
        integer("Top", "<pValue>A</pValue><pMax>Limit</pMax>") + swissKnife("Limit", "Top") +
        "<Category Name=\"Group\"><pFeature>Top</pFeature><pFeature>Inner</pFeature></Category>"
        "<Category Name=\"Inner\"><pFeature>Group</pFeature></Category>";
    CNodeMapRef map;
    map._LoadXMLFromString(describe(nodes, "Group").c_str());
    NodeList_t listed;
    map._Ptr()->GetNodes(listed);
    EXPECT_EQ(listed.size(), 4u);  // Root, Group, Top, Inner
    MemoryPort camera(memory);
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    EXPECT_EQ(CIntegerPtr(map._GetNode("A"))->GetValue(), 7);
    EXPECT_EQ(CIntegerPtr(map._GetNode("B"))->GetValue(), 9);
    CIntegerPtr top(map._GetNode("Top"));
    EXPECT_EQ(top->GetValue(), 7);
    EXPECT_EQ(top->GetMax(), 8);
    top->SetValue(5, true);
    EXPECT_EQ(memory.Get32BE(0x10), 5u);
}

TEST(RegisterLengthTest, ChainsOfReadsLongerThanTheEngineCanFollowAreRefused)
{
    // Each node the engine reads is one level of its recursion; the guard's
    // own walks keep their stacks on the heap, however long the chain.
    for (const uint32_t length : {uint32_t{GenApi::engine::RegisterLengthGuard::kDeepestReads}, uint32_t{100000}}) {
        std::string nodes = "<StringReg Name=\"Text\"><Address>0x100</Address><pLength>I0</pLength>"
                            "<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>\n";
        for (uint32_t i = 0; i + 1 < length; ++i)
            nodes += integer("I" + std::to_string(i), "<pValue>I" + std::to_string(i + 1) + "</pValue>");
        nodes += integer("I" + std::to_string(length - 1), "<Value>4</Value>");
        CNodeMapRef map;
        EXPECT_NE(invalidArgument([&] { map._LoadXMLFromString(describe(nodes, "Text").c_str()); })
                      .find("through a chain of " + std::to_string(length + 1) + " nodes"),
                  std::string::npos)
            << length;
    }
}

TEST(RegisterLengthTest, AChainOfLengthsLoadsAsFastAsFixedLengths)
{
    // Each length that reads a register is left to the camera at loading; a
    // guard asking the engine for each one read the rest of the chain each
    // time (2,000 registers in one chain: 4 s against 0.2 s; in chains of
    // 128, 20 times slower still). Chains as long as an access may reach.
    constexpr int kRegisters = 2000;
    const std::string chain = lengthChain(kRegisters, false);
    const std::string fixed = lengthChain(kRegisters, true);
    auto bestLoad = [](const std::string& xml) {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            CNodeMapRef map;
            map._LoadXMLFromString(xml.c_str());
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    const double chainTime = bestLoad(chain);
    const double fixedTime = bestLoad(fixed);
    // Linear loading keeps the two close; the quadratic one was 20 times slower.
    EXPECT_LT(chainTime, 3 * fixedTime) << "chain " << chainTime << " s, fixed lengths " << fixedTime << " s";
}

TEST(RegisterLengthTest, LengthsAlongAChainAreCheckedBeforeEachAccess)
{
    // Text's length is R0, R0's is R1, R1's is R2; the camera holds them.
    CameraMemory memory(0x1000);
    memory.SetText(0x100, "camera");
    memory.Set32BE(0x200, 6);  // R0: Text has 6 bytes
    memory.Set32BE(0x204, 4);  // R1: R0 has 4
    memory.Set32BE(0x208, 4);  // R2: R1 has 4
    CNodeMapRef map;
    map._LoadXMLFromString(lengthChain(3, false).c_str());
    MemoryPort camera(memory);
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    CStringPtr text(map._GetNode("Text"));
    EXPECT_EQ(text->GetValue(), "camera");

    // The deepest length the camera decides goes wrong: refused before the
    // engine takes a buffer of it.
    memory.Set32BE(0x208, 0xFFFFFFFF);
    EXPECT_NE(invalidArgument([&] { text->GetValue(); }).find("Register 'R1' has a length of 4294967295 bytes"),
              std::string::npos);
    memory.Set32BE(0x208, 4);
    memory.Set32BE(0x204, 9);
    EXPECT_NE(invalidArgument([&] { text->GetValue(); }).find("Register 'R0' has a length of 9 bytes"),
              std::string::npos);
    memory.Set32BE(0x204, 4);
    EXPECT_EQ(text->GetValue(), "camera");
}
