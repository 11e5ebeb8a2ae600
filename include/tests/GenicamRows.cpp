// Rows of genicam, on the camera of every link type.
#include "CallRows.h"
#include "CallerBlock.h"
#include "SimulatedBoards.h"

#include <genicam.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quon::testing {
namespace {

// No row expects this value, so a row that returns it also fails the comparison of codes.
constexpr int32_t kNoCamera = -999999;  // the row's camera was not found (a failure is added)
constexpr int32_t kOk = 0;
// Expected when the camera handle is null, even though the other arguments are valid.
constexpr int32_t kInvalidCamera = -1000;
// Expected for a null text, buffer or length pointer, for a length of 0 in the transfers that take
// a camera handle, and for a buffer too small for the description.
constexpr int32_t kOutOfRange = -1991;

// The transfer rows are repeated for each of these links: 4 links, 13 transfers and 4 sizes give
// 208 rows, so one more link adds 52.
constexpr Link kLinks[] = {Link::CoaXPress, Link::CameraLink, Link::CameraLinkHS, Link::GigE};
// Handed only to the calls that take a time limit, in milliseconds.
constexpr uint32_t kTimeoutMs = 1000;

// ---- The camera's description text ---------------------------------------------------------------

// The description the camera holds, whole.
std::string heldDescription(QgcCameraHandle* camera)
{
    // Asks twice. The call without a buffer only delivers the length, and the second call fills a
    // string of that length, where the same variable is the capacity on the way in and the number
    // of bytes on the way out. The EXPECT macros do not stop the function, so after a failed first
    // call the length is still 0 and the text stays empty.
    uint32_t length = 0;
    EXPECT_EQ(Qgc_getGenICamXML(camera, nullptr, &length), kOk);
    std::string text(length, '\0');
    EXPECT_EQ(Qgc_getGenICamXML(camera, text.data(), &length), kOk);
    text.resize(length);
    return text;
}

// The stated length is separate from the size of the bytes because a length of 0 has its own
// meaning: the text then ends at its zero. The bytes lie in a block of their exact size, so a read
// past them is caught whichever length is given.
int32_t setDescription(std::string_view bytes, uint32_t length, const std::string& held)
{
    const LinkCamera* c = linkCamera(Link::CoaXPress);
    if (!c)
        return kNoCamera;
    CallerBlock text = CallerBlock::holding(bytes);
    const int32_t code = Qgc_setGenICamXML(c->camera, text.chars(), length);
    // Acceptance alone does not show where the text was cut, so the description is read back and
    // compared. A refused call skips this, and its code goes to the table's comparison.
    if (code == kOk) {
        EXPECT_EQ(heldDescription(c->camera), held);
    }
    return code;
}

// The held description read back into a block one byte short, of size 0, or
// exactly its size.
int32_t readDescription(int64_t shortBy, bool nullLength = false)
{
    const LinkCamera* c = linkCamera(Link::CoaXPress);
    if (!c)
        return kNoCamera;
    // The camera is given a known text first, which makes the row independent of what an earlier
    // row left there. The text has 48 characters, so shortBy 1 gives a buffer of 47 bytes, 0 gives
    // 48 and a negative value gives an empty buffer.
    const std::string held = "<RegisterDescription>sweep</RegisterDescription>";
    // Length 0 lets the call find the end by itself, which works here because c_str() supplies the
    // zero.
    EXPECT_EQ(Qgc_setGenICamXML(c->camera, held.c_str(), 0), kOk);
    // The negative case is tested first, since a cast of it to size_t would wrap to a huge number
    // and the subtraction would not give size 0.
    const uint32_t size = shortBy < 0 ? 0 : static_cast<uint32_t>(held.size() - static_cast<size_t>(shortBy));
    CallerBlock buffer(size);
    uint32_t length = size;
    const int32_t code = Qgc_getGenICamXML(c->camera, buffer.chars(), nullLength ? nullptr : &length);
    // A refused read must leave the buffer as it was and not deliver the part that fits. A null
    // length pointer belongs here even when the buffer is large enough.
    if (size < held.size() || nullLength) {
        EXPECT_TRUE(buffer.untouched());
    } else {
        EXPECT_EQ(buffer.all(), held);
        // The reported length counts the characters only. A buffer of exactly 48 bytes is enough,
        // so no terminating zero is written or counted.
        EXPECT_EQ(length, held.size());
    }
    return code;
}

// ---- Camera memory ---------------------------------------------------------------------------------

enum class Transfer {
    Read,
    ReadWithTimeout,
    StringRead,
    Write,
    WriteWithTimeout,
    DirectRead,
    DirectRead64,
    DirectReadWithTimeout,
    DirectReadWithTimeout64,
    DirectWrite,
    DirectWrite64,
    DirectWriteWithTimeout,
    DirectWriteWithTimeout64,
};

// Ties a transfer to the text used in test names and to its direction. The direction decides both
// which table gets the row and whether the block is filled with letters beforehand.
struct TransferName {
    Transfer transfer;
    // Must consist of letters and digits, as it becomes part of a test name. A name starts with
    // "Direct" exactly when the call takes a board and a port instead of a camera handle, and
    // addTransferRows() tests for that prefix.
    const char* name;
    bool writes;  // to the camera: the block is an input
};

// A new enumerator needs an entry here to get its rows and a case in transfer() to be called.
// Without the case the rows would end with kNoCamera.
constexpr TransferName kTransfers[] = {
    {Transfer::Read, "MemoryRead", false},
    {Transfer::ReadWithTimeout, "MemoryReadWithTimeout", false},
    {Transfer::StringRead, "StringRead", false},
    {Transfer::Write, "MemoryWrite", true},
    {Transfer::WriteWithTimeout, "MemoryWriteWithTimeout", true},
    {Transfer::DirectRead, "DirectReadMem", false},
    {Transfer::DirectRead64, "DirectReadMem64", false},
    {Transfer::DirectReadWithTimeout, "DirectReadMemWithTimeOut", false},
    {Transfer::DirectReadWithTimeout64, "DirectReadMemWithTimeOut64", false},
    {Transfer::DirectWrite, "DirectWriteMem", true},
    {Transfer::DirectWrite64, "DirectWriteMem64", true},
    {Transfer::DirectWriteWithTimeout, "DirectWriteMemWithTimeOut", true},
    {Transfer::DirectWriteWithTimeout64, "DirectWriteMemWithTimeOut64", true},
};

// Gives the 13 exports one common shape so that the rows can loop over them. The direct reads take
// their size through lengthPointer and ignore length, while the other calls use length and ignore
// the pointer. A row that tests one of the two must therefore match the kind of transfer, and both
// are passed as the same number when the size is meant to be valid.
int32_t transfer(const LinkCamera& c, Transfer t, void* block, uint32_t length, const uint32_t* lengthPointer)
{
    const uint32_t in = c.readAddress;
    const uint32_t out = c.writeAddress;
    switch (t) {
    case Transfer::Read: return Qgc_memoryReadFromCamera(c.camera, block, in, length);
    case Transfer::ReadWithTimeout: return Qgc_memoryReadFromCameraWithTimeout(c.camera, block, in, length, kTimeoutMs);
    case Transfer::StringRead: return Qgc_stringReadFromCamera(c.camera, static_cast<char*>(block), in, length);
    case Transfer::Write: return Qgc_memoryWriteToCamera(c.camera, block, out, length);
    case Transfer::WriteWithTimeout:
        return Qgc_memoryWriteToCameraWithTimeout(c.camera, block, out, length, kTimeoutMs);
    case Transfer::DirectRead:
        return Qgc_DirectRegisterReadMem(c.board, c.port, in, block, const_cast<uint32_t*>(lengthPointer));
    case Transfer::DirectRead64:
        return Qgc_DirectRegisterReadMem64(c.board, c.port, in, block, const_cast<uint32_t*>(lengthPointer));
    case Transfer::DirectReadWithTimeout:
        return Qgc_DirectRegisterReadMemWithTimeOut(c.board, c.port, in, block, const_cast<uint32_t*>(lengthPointer),
                                                    kTimeoutMs);
    case Transfer::DirectReadWithTimeout64:
        return Qgc_DirectRegisterReadMemWithTimeOut64(c.board, c.port, in, block,
                                                      const_cast<uint32_t*>(lengthPointer), kTimeoutMs);
    case Transfer::DirectWrite: return Qgc_DirectRegisterWriteMem(c.board, c.port, out, block, length);
    case Transfer::DirectWrite64: return Qgc_DirectRegisterWriteMem64(c.board, c.port, out, block, length);
    case Transfer::DirectWriteWithTimeout:
        return Qgc_DirectRegisterWriteMemWithTimeOut(c.board, c.port, out, block, length, kTimeoutMs);
    case Transfer::DirectWriteWithTimeout64:
        return Qgc_DirectRegisterWriteMemWithTimeOut64(c.board, c.port, out, block, length, kTimeoutMs);
    }
    // Each enumerator returns from the switch, so this is reached only with a value outside the
    // enum. It gives the function a result on that path too.
    return kNoCamera;
}

// A block of exactly `size` bytes: read into, or written from (holding
// letters).
int32_t exactTransfer(Link link, Transfer t, bool writes, uint32_t size)
{
    const LinkCamera* c = linkCamera(link);
    if (!c)
        return kNoCamera;
    // Size 3 gives a block holding "SWE". The text has 8 letters, so a write row must not ask for
    // more than 8 bytes: substr would deliver fewer than stated, and the export would be told a
    // length larger than its block.
    CallerBlock block = writes ? CallerBlock::holding(std::string("SWEEPING").substr(0, size)) : CallerBlock(size);
    const int32_t code = transfer(*c, t, block.data(), size, &size);
    // Success of a read is not enough, because a call that delivers nothing would return the same
    // code. The test for size 0 is needed as an empty block always counts as untouched. The bytes
    // read must not all equal the fill, or a good read would look like none.
    if (!writes && code == kOk) {
        EXPECT_FALSE(size > 0 && block.untouched()) << "the read delivered nothing";
    }
    return code;
}

// Fills both tables in one pass, as writes take the block as input and reads as output.
// inputRows() and outputRows() each call it and drop the list that belongs to the other table, so
// both lists must be passed even when one is not wanted.
void addTransferRows(std::vector<CallRow>& inputs, std::vector<CallRow>& outputs)
{
    for (const Link link : kLinks) {
        for (const TransferName& t : kTransfers) {
            std::vector<CallRow>& rows = t.writes ? inputs : outputs;
            // The link is part of the name because the same transfer and size occur once for each
            // link, and the names within a table must differ.
            const std::string base = nameOf(link) + t.name;
            // None of these sizes is a multiple of four, so a transfer rounded up to whole 32-bit
            // words would leave the block: 5 bytes rounded up to 8 would touch three bytes behind
            // the end. The lambda captures by value, since the row is called long after the loop
            // variables are gone.
            for (const uint32_t size : {1u, 3u, 5u, 7u})
                rows.push_back({base + "Exactly" + std::to_string(size) + "Bytes", kOk,
                                [=] { return exactTransfer(link, t.transfer, t.writes, size); }});
        }
    }
    // The refusals, on one link: they come before any traffic.
    const Link link = Link::CoaXPress;
    // These names carry no link, which keeps them distinct from the rows above. One transfer adds
    // at most two rows here: 13 for the null buffer, 5 for length 0 and 4 for the null length
    // pointer.
    for (const TransferName& t : kTransfers) {
        std::vector<CallRow>& rows = t.writes ? inputs : outputs;
        // Decides by the name which second refusal applies, as the two groups of calls receive
        // their size in different ways.
        const bool direct = std::strncmp(t.name, "Direct", 6) == 0;
        rows.push_back({std::string(t.name) + "NullBuffer", kOutOfRange, [=] {
                            const LinkCamera* c = linkCamera(link);
                            if (!c)
                                return kNoCamera;
                            // The length is a valid one, so the null buffer is the only thing the
                            // call can refuse.
                            const uint32_t length = 4;
                            return transfer(*c, t.transfer, nullptr, length, &length);
                        }});
        // Covers the five transfers through a camera handle, both reads and writes. The direct
        // reads get a row for a missing length pointer in its place, and the direct writes get no
        // second row.
        if (!direct)
            rows.push_back({std::string(t.name) + "LengthZero", kOutOfRange, [=] {
                                const LinkCamera* c = linkCamera(link);
                                if (!c)
                                    return kNoCamera;
                                // An empty block still has a non-null address, so the refusal can
                                // only come from the length. Any access to the block would be
                                // caught.
                                CallerBlock block(0);
                                const uint32_t length = 0;
                                return transfer(*c, t.transfer, block.data(), length, &length);
                            }});
        else if (!t.writes)
            rows.push_back({std::string(t.name) + "NullLengthPointer", kOutOfRange, [=] {
                                const LinkCamera* c = linkCamera(link);
                                if (!c)
                                    return kNoCamera;
                                CallerBlock block(4);
                                // The length of 4 has no effect here, because a direct read learns
                                // its size only from the pointer, which is null.
                                const int32_t code = transfer(*c, t.transfer, block.data(), 4, nullptr);
                                // Without a length the call cannot know how much fits, so it must
                                // not write even one byte of the four.
                                EXPECT_TRUE(block.untouched());
                                return code;
                            }});
    }
}

// ---- Board properties with a value area of a stated size ------------------------------------------

int32_t boardProperty(Link link, const char* name, int32_t type, size_t bytes, bool textual)
{
    const LinkCamera* c = linkCamera(link);
    if (!c)
        return kNoCamera;
    CallerBlock value(bytes);
    // A local copy, as the call takes the port through a pointer and the camera's record is shared
    // by the rows.
    uint32_t port = c->port;
    const int32_t code = Qgc_getBoardPropertyWithType(c->board, name, value.data(), type, &port);
    // The fill contains no zero, so finding one shows that the call ended the text inside the
    // area. The second check then rules out an answer that consists of the zero alone. Numeric
    // values skip both, since any bytes may be correct for them.
    if (code == kOk && textual) {
        EXPECT_TRUE(value.hasZero()) << "the text ends within its value area";
        EXPECT_FALSE(value.text().empty());
    }
    return code;
}

// Adds nine rows: the file name on each of the four links, and five address properties on GigE
// only.
void addBoardPropertyRows(std::vector<CallRow>& rows)
{
    for (const Link link : kLinks)
        rows.push_back({nameOf(link) + "BoardPropertyXmlFileIn" + std::to_string(QGC_XMLFILE_BYTES) + "Bytes", kOk,
                        [link] { return boardProperty(link, "XmlFile", QGC_PROPERTY_TEXT, QGC_XMLFILE_BYTES, true); }});
    // The type passed is the 32-bit one, but the size of the area comes from the property's own
    // constant, so the two must be chosen together for each name. The captured pointer refers to a
    // string literal and remains valid when the row runs.
    for (const char* name : {"GbeIpSource", "GbeIpDest", "GbeIpStatic"})
        rows.push_back({std::string("GigEBoardProperty") + name, kOk, [name] {
                            return boardProperty(Link::GigE, name, QGC_PROPERTY_INT32, QGC_GBE_IP_BYTES, false);
                        }});
    // Same pairing as for the IP properties, with the constant for MAC addresses as the size of
    // the area.
    for (const char* name : {"GbeMacSource", "GbeMacDest"})
        rows.push_back({std::string("GigEBoardProperty") + name, kOk, [name] {
                            return boardProperty(Link::GigE, name, QGC_PROPERTY_INT32, QGC_GBE_MAC_BYTES, false);
                        }});
}

// The rows are built when GoogleTest registers the tests, before any of them runs. Looking up a
// camera therefore has to stay inside the lambdas, where a missing one fails only its own row.
std::vector<CallRow> inputRows()
{
    std::vector<CallRow> rows;
    const std::string description = "<RegisterDescription>held</RegisterDescription>";
    // The stated length is the whole text and no zero follows it, so a call that looked for one
    // would run into the guard.
    rows.push_back({"SetGenICamXmlTextWithoutItsZero", kOk, [=] {
                        return setDescription(description, static_cast<uint32_t>(description.size()), description);
                    }});
    // The block has 9 bytes: four of "<a/>", the zero and four of "tail". The full length is
    // stated, and yet only the part before the zero may be held.
    rows.push_back({"SetGenICamXmlStopsAtAZeroWithinTheLength", kOk, [] {
                        return setDescription(std::string_view("<a/>\0tail", 9), 9, "<a/>");
                    }});
    // Here the zero must be part of the block, as it is the only mark of the end when the length
    // is 0. That makes 5 bytes for a text of 4.
    rows.push_back({"SetGenICamXmlLengthZeroReadsToTheZero", kOk,
                    [] { return setDescription(std::string_view("<b/>\0", 5), 0, "<b/>"); }});
    // The length is not 0, so the call cannot treat the missing text as an empty one and has to
    // refuse it.
    rows.push_back({"SetGenICamXmlNullText", kOutOfRange, [] {
                        const LinkCamera* c = linkCamera(Link::CoaXPress);
                        return c ? Qgc_setGenICamXML(c->camera, nullptr, 16) : kNoCamera;
                    }});
    // Text and length are valid, so the code must name the camera handle as the reason and differ
    // from the one for a bad buffer.
    rows.push_back({"SetGenICamXmlNullCamera", kInvalidCamera, [] {
                        CallerBlock text = CallerBlock::holding("<c/>");
                        return Qgc_setGenICamXML(nullptr, text.chars(), text.size32());
                    }});
    // Receives the read rows, which outputRows() adds to its own table.
    std::vector<CallRow> unused;
    addTransferRows(rows, unused);
    return rows;
}

std::vector<CallRow> outputRows()
{
    std::vector<CallRow> rows;
    // One byte short is the closest size that must still be refused: 47 bytes for a text of 48.
    rows.push_back({"GetGenICamXmlOneByteShort", kOutOfRange, [] { return readDescription(1); }});
    rows.push_back({"GetGenICamXmlSizeZero", kOutOfRange, [] { return readDescription(-1); }});
    rows.push_back({"GetGenICamXmlExactSize", kOk, [] { return readDescription(0); }});
    // The buffer has the exact size, so only the missing length pointer can cause the refusal.
    rows.push_back({"GetGenICamXmlNullLengthPointer", kOutOfRange, [] { return readDescription(0, true); }});
    std::vector<CallRow> unused;
    addTransferRows(unused, rows);
    addBoardPropertyRows(rows);
    return rows;
}

// Registers the rows under the prefix Genicam, with rowName() supplying the last part of each test
// name. GoogleTest does not accept two equal names in one instantiation, so a new row needs a name
// that is unique in its table.
INSTANTIATE_TEST_SUITE_P(Genicam, CallerInput, ::testing::ValuesIn(inputRows()), rowName);
INSTANTIATE_TEST_SUITE_P(Genicam, CallerOutput, ::testing::ValuesIn(outputRows()), rowName);

}  // namespace
}  // namespace quon::testing

namespace quon::testing {
namespace {

// Every camera property, and every board property of the link's own names,
// read into a value area of exactly the size its type gives: an answer is a
// code, never a byte written past the area.
TEST(GenicamProperties, NoReadWritesPastItsValueArea)
{
    // These are read as 32-bit values into 4 bytes, twice for each link type, which makes 64 reads
    // in all.
    const char* cameraNames[] = {CAM_PROP_STREAMPACKET_SIZE_S, CAM_PROP_LINKSPEED_S, CAM_PROP_ISCONNECTED_S,
                                 CAM_PROP_MASTERID_S,          CAM_PROP_NROFLINKS_S, CAM_PROP_MASTERLINK_S,
                                 CAM_PROP_ZUPORT_S,            CAM_PROP_APPLETPORT_S};
    struct BoardName {
        const char* name;
        int32_t type;
        size_t bytes;
    };
    // The byte count must fit the type, 4 for the 32-bit integer and 8 for the double. A larger
    // area would hide an overrun, and a smaller one would report a correct write as an error.
    const BoardName boardNames[] = {
        {"NrOfCameras", QGC_PROPERTY_INT32, 4},     {"NrOfPorts", QGC_PROPERTY_INT32, 4},
        {"TransceiversLockedMask", QGC_PROPERTY_INT32, 4}, {"MagicValue", QGC_PROPERTY_INT32, 4},
        {"XmlSize", QGC_PROPERTY_INT32, 4},         {"CameraRevision", QGC_PROPERTY_INT32, 4},
        {"CxpPowerStatus", QGC_PROPERTY_INT32, 4},  {"CxpPowerSense", QGC_PROPERTY_DOUBLE, 8},
        {"CxpPowerVin", QGC_PROPERTY_DOUBLE, 8},    {"CLHSLinkState", QGC_PROPERTY_INT32, 4},
        {"CLHSLinkDetectionEnable", QGC_PROPERTY_INT32, 4}, {"GbeNrLinks", QGC_PROPERTY_INT32, 4},
        {"GbeDHCP", QGC_PROPERTY_INT32, 4},         {"GbeGvcpVer", QGC_PROPERTY_INT32, 4},
    };
    // All names are asked on all links, including names that belong to another link type. Such a
    // question may be refused, but it must not write outside the area either.
    for (const Link link : kLinks) {
        const LinkCamera* c = linkCamera(link);
        // Ends the whole test when a camera is missing, as the lines below use the pointer without
        // a further check.
        ASSERT_NE(c, nullptr);
        for (const char* name : cameraNames)
            for (uint32_t linkIndex = 0; linkIndex < 2; ++linkIndex) {
                // Block and type are made anew for each read. The type is passed by pointer, so a
                // changed value must not carry over into the next call.
                CallerBlock value(4);
                int32_t type = QGC_PROPERTY_INT32;
                // Accepts 0 as well as any negative code, because the answer depends on the link.
                // The overrun itself is caught by the guard behind the block and not by this
                // comparison.
                EXPECT_LE(Qgc_getCameraPropertyWithType(c->camera, name, value.data(), &type, &linkIndex), 0)
                    << nameOf(link) << " " << name;
            }
        for (const BoardName& b : boardNames) {
            CallerBlock value(b.bytes);
            uint32_t port = c->port;
            EXPECT_LE(Qgc_getBoardPropertyWithType(c->board, b.name, value.data(), b.type, &port), 0)
                << nameOf(link) << " " << b.name;
        }
    }
}

}  // namespace
}  // namespace quon::testing
