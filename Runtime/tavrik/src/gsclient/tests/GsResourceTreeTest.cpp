// The event dispatcher and the resource tree, fed line by line on a
// connection without a service; the frozen copy; the handle registry.
#include "GsException.h"
#include "GsHandleMaster.h"
#include "GsServiceConnectionD.h"
#include "GsTestSupport.h"
#include "LibraryInitController.h"

#include <gtest/gtest.h>

using namespace quon::gsclient;
using namespace quon::gsclient::testing;
using quon::templates::patterns::LibraryInitController;

namespace {

// Hands event lines straight to the dispatcher of a connection made for each test, so the tree can
// be checked as soon as feed() returns.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { connection = GsServiceConnection::create(); }
    void feed(const std::vector<std::string>& lines)
    {
        for (const auto& line : lines)
            d().dispatchServiceEvent(line);
    }
    GsServiceConnection::D& d() { return connection->d(); }
    // Gives null both for an unknown uid and for a resource of another type. The returned pointer
    // shares ownership, so a test can still look at an object after the tree has dropped it.
    template <typename T>
    std::shared_ptr<T> get(uint64_t uid)
    {
        auto it = d().resources.find(uid);
        return it == d().resources.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }
    void listen(Recorder& recorder)
    {
        // Callback and context are set under one lock, so that no event sees the new function with
        // the old context. Only the recorder's address is stored, so it must outlive every event
        // dispatched while it is installed.
        std::lock_guard<std::mutex> guard(d().callbackLock);
        d().callback = &Recorder::callback;
        d().context = &recorder;
    }

    // Members are destroyed in reverse order, so the connection goes first, then the log capture,
    // and the library set-up last. Keep this order when adding members.
    LibraryInitController use;
    LogCapture logs;
    std::shared_ptr<GsServiceConnection> connection;
};

// board 5 (serial 123, index 0) with port groups 6 (index 1) and 11; camera 7
// on port group 6 with control channel 8 and stream channel 9; applet 10 on the board.
const std::vector<std::string> world = {
    "0 - uid 0x5 type 0x1 parent 0xffffffffffffffff",
    "0 - uid 0x6 type 0x4 parent 0x5",
    "0 - uid 0xb type 0x4 parent 0x5",
    "0 - uid 0x7 type 0x3 parent 0xffffffffffffffff",
    "0 - uid 0x8 type 0x5 parent 0x7",
    "0 - uid 0x9 type 0x6 parent 0x7",
    "0 - uid 0xa type 0x2 parent 0x5",
    "4 - uid 0x5 flags 0 name 8 c2VyaWFs value 4 MTIz",        // serial = "123"
    "4 - uid 0x5 flags 0 name 8 aW5kZXg= value 4 MA==",        // index = "0"
    "4 - uid 0x6 flags 0 name 8 aW5kZXg= value 4 MQ==",        // index = "1"
    "4 - uid 0x8 flags 0 name 16 cG9ydEdyb3VwVWlk value 4 Ng==",  // portGroupUid = "6"
    "4 - uid 0x9 flags 0 name 16 cG9ydEdyb3VwVWlk value 4 Ng==",
    "4 - uid 0x9 flags 0x7 name 24 Ym9hcmRDaGFubmVsSW5kZXg= value 4 Mg==",  // boardChannelIndex = "2"
    "3 - source 0x6 target 0x7 flags 0x1",
    "3 - source 0x5 target 0xa flags 0x3",  // bit 0 wins
    "1 - uid 0x5", "1 - uid 0x6", "1 - uid 0x7", "1 - uid 0x8", "1 - uid 0x9", "1 - uid 0xa",
};

TEST_F(TreeTest, WorldFromEvents)
{
    feed(world);
    // The streamed front() is evaluated only when the check fails, so it is not called on an empty
    // list.
    EXPECT_TRUE(logs.texts().empty()) << logs.texts().front();
    auto board = get<Board>(5);
    ASSERT_TRUE(board);
    // The serial came as the property text "123" and is kept twice: as this number and as text in
    // the properties map.
    EXPECT_EQ(board->serial, 123u);
    EXPECT_EQ(board->index, 0u);
    EXPECT_EQ(board->portGroups.size(), 2u);
    EXPECT_EQ(findBoard(*d().state, 0), board);
    EXPECT_EQ(findPortGroup(*board, 1), get<PortGroup>(6));
    EXPECT_EQ(findPortGroup(*board, noIndex), get<PortGroup>(11));  // never given an index
    auto camera = get<Camera>(7);
    EXPECT_EQ(camera->controlChannel, get<ControlChannel>(8));
    // The link comes from the event "3 - source 0x6 target 0x7" and is entered on both sides,
    // under the uid of the other end.
    EXPECT_EQ(camera->portGroups.count(6), 1u);
    EXPECT_EQ(get<PortGroup>(6)->cameras.count(7), 1u);
    // This link comes from a property, not from a link event: the text "6" is read as a decimal
    // uid and resolved to the port group.
    EXPECT_EQ(get<ControlChannel>(8)->portGroup, get<PortGroup>(6));
    auto stream = get<StreamChannel>(9);
    EXPECT_EQ(stream->portGroup, get<PortGroup>(6));
    EXPECT_EQ(stream->boardChannelIndex, 2u);
    EXPECT_EQ(stream->properties.at("boardChannelIndex")->flags, 7u);
    // The parent of stream channel 9 is camera 7. The board gets it by way of port group 6, which
    // the channel names and whose parent is board 5.
    EXPECT_EQ(board->streamChannels.count(9), 1u);
    EXPECT_EQ(board->applets.count(10), 1u);

    // A second board of index 0 with a smaller uid wins; one not available is passed over.
    feed({"0 - uid 0x4 type 0x1 parent 0x5", "4 - uid 0x4 flags 0 name 8 aW5kZXg= value 4 MA==",
          "4 - uid 0x4 flags 0 name 16 YXZhaWxhYmlsaXR5 value 4 MQ=="});
    // Board 4 is passed over although it also has index 0 and the smaller uid. It is still linked
    // below board 5, because its first line names 0x5 as parent.
    EXPECT_EQ(findBoard(*d().state, 0), board);
    EXPECT_EQ(board->childBoard, get<Board>(4));

    // Removing a port group detaches it from its board; the camera keeps its link.
    feed({"2 - uid 0x6"});
    // After a removal the camera's map can hold a uid that the resources map no longer knows, so
    // code that walks these links must not expect to find each uid there.
    EXPECT_EQ(board->portGroups.count(6), 0u);
    EXPECT_FALSE(get<PortGroup>(6));
    EXPECT_EQ(camera->portGroups.count(6), 1u);
}

TEST_F(TreeTest, MalformedLinesAreLoggedAndChangeNothing)
{
    feed(world);
    const size_t before = d().resources.size();
    // Several cases reuse uid 0x20, which works only because every refused line leaves that uid
    // free. Other lines name a resource that exists but has the wrong type: event 3 with source
    // and target swapped, or event 5 on port group 6.
    const std::pair<std::string, std::string> cases[] = {
        {"12 - uid 0x1", "unknown event type"},
        {"1", "reading argument name failed"},
        {"0 - uid 0x5 type 0x1 parent 0xffffffffffffffff", "duplicate uid received from service"},
        {"0 - uid 0x20 type 0x2 parent 0x99", "unknown parent uid received from service"},
        {"0 - uid 0x20 type 0x1 parent 0x7", "illegal parent board uid for board received from service"},
        {"0 - uid 0x20 type 0x4 parent 0xffffffffffffffff", "illegal parent board uid for port group received from service"},
        {"0 - uid 0x20 type 0x6 parent 0x5", "illegal parent board uid for control channel received from service"},
        {"0 - uid 0x20 type 0x9 parent 0xffffffffffffffff", "unknown resource type received from service"},
        {"0 - uid 0x20 type 0x1", "reading argument name failed"},
        {"0 - uid 0x20 kind 0x1 parent 0x0", "wrong argument name found: 'kind' vs. 'type"},
        {"0 - uid 0xg0 type 0x1 parent 0x0", "reading uint64_t argument failed"},
        {"0 - uid 0x20 type 0x100000000 parent 0x0", "reading uint32_t argument failed"},
        {"1 - uid 0x99", "illegal uid received from service"},
        {"2 - uid 0x0", "unknown resource type received from service"},
        {"3 - source 0x7 target 0x6 flags 0x1", "illegal uid received from service"},
        {"4 - uid 0x5 flags 0 name 8 c2VyaWFs value 4 YWJj", "fromString(...) failed"},
        {"4 - uid 0x5 flags 0 name x", "reading length of string argument failed"},
        {"5 - uid 0x6 status 0x1 message 0", "illegal uid received from service"},
        {"11 - uid 0x5 feature 0", "illegal uid received from service"},
        {"6 - transactionId 0xzz errorCode 0x64 result 0", "reading uint64_t argument failed"},
        {"6 - transactionId 0x1 errorCode 0x100000000 result 0", "reading uint32_t argument failed"},
        {"6 - transactionId 0x1 errorCode 0x64 result x", "reading length of string argument failed"},
    };
    // The errors are compared after the loop by position, so each line has to write exactly one
    // record.
    for (const auto& [line, error] : cases)
        d().dispatchServiceEvent(line);
    d().dispatchServiceEvent("not an event");  // dropped without a record
    d().dispatchServiceEvent("");
    const auto texts = logs.texts();
    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(texts.size(), std::size(cases));
    for (size_t i = 0; i < texts.size(); ++i) {
        // A record quotes the refused line after the reason, so a log shows what the service sent.
        const std::string expected = "|service protocol error: " + cases[i].second + " ['" + cases[i].first + "']";
        EXPECT_NE(texts[i].find(expected), std::string::npos) << texts[i];
        // With start position 0, rfind can match only at the very beginning, which makes this a
        // prefix test.
        EXPECT_EQ(texts[i].rfind("thread-id=", 0), 0u);
    }
    EXPECT_EQ(d().resources.size(), before);
    EXPECT_TRUE(d().pending.empty());  // no half-read completion was entered
    // The refused value "abc" changed neither the number nor the stored text, so the conversion
    // has to succeed before anything is written.
    EXPECT_EQ(get<Board>(5)->serial, 123u);
    EXPECT_EQ(get<Board>(5)->properties.at("serial")->value, "123");
    // "serial" on a camera is an ordinary property; level 511 keeps its low byte.
    feed({"4 - uid 0x7 flags 0 name 8 c2VyaWFs value 4 YWJj", "9 - logger 4 YWJj level 0x1ff"});
    EXPECT_EQ(get<Camera>(7)->properties.at("serial")->value, "abc");
    EXPECT_EQ(d().loggerLevels.at("abc"), 255);
}

TEST_F(TreeTest, NotificationsFollowTheAnnouncedFlags)
{
    // types() leaves the notifications in the recorder and taken() empties it, so each step below
    // calls taken() before the next list is compared.
    Recorder recorder;
    listen(recorder);
    feed(world);
    EXPECT_TRUE(recorder.types().empty());  // nothing announced yet
    // The flag decides whether a change is reported, and announceResource() reports what is
    // already there. The test does both by hand; the events fed before produced nothing.
    d().state->announced = true;
    d().announceResource(d().state);
    // One per logger (none), the service flag, root properties (none), boards, cameras.
    EXPECT_EQ(recorder.types(), (std::vector<int32_t>{1301, 200, 700}));
    // n[1] is the board's notification (type 200): its own uid, its parent's uid, and the serial
    // as first number.
    auto n = recorder.taken();
    EXPECT_EQ(n[1].uids[0], 5u);
    EXPECT_EQ(n[1].uids[1], noUid);  // no parent board
    EXPECT_EQ(n[1].numbers[0], 123);
    // The names arrive sorted; serial was fed before index.
    EXPECT_EQ(n[1].propertyNames, (std::vector<std::string>{"index", "serial"}));

    auto board = get<Board>(5);
    board->announced = true;
    d().announceResource(board);
    // Port group 6 (ready) but not 11 (never ready), the stream channel, the applet.
    EXPECT_EQ(recorder.types(), (std::vector<int32_t>{600, 1000, 400}));
    n = recorder.taken();
    // The numbers are the index of port group 6 and the board channel index of the stream channel;
    // uids[3] is the board that the channel belongs to.
    EXPECT_EQ(n[0].numbers[1], 1);
    EXPECT_EQ(n[1].numbers[2], 2);
    EXPECT_EQ(n[1].uids[3], 5u);

    // A removed control channel: 901 only with the camera announced, 1100 always.
    feed({"2 - uid 0x8"});
    EXPECT_EQ(recorder.types(), (std::vector<int32_t>{1100}));
    recorder.taken();
    feed({"2 - uid 0x9"});
    // The channel hangs below camera and board alike; the announced board is enough for its
    // removal to be reported, though the camera was not announced.
    EXPECT_EQ(recorder.types(), (std::vector<int32_t>{1001}));  // board announced
}

TEST_F(TreeTest, FrozenCopyKeepsOneRecordPerResourceAcrossCycles)
{
    feed(world);
    // The second link puts camera 7 on both port groups, so port groups and camera refer to each
    // other in cycles that a plain recursive copy would never finish. The property with length 0
    // tests an empty value.
    feed({"3 - source 0xb target 0x7 flags 0x1", "4 - uid 0x7 flags 0x3 name 8 bmFtZQ== value 0"});
    GsFrozenState frozen;
    EXPECT_EQ(frozen.root(), nullptr);
    frozen.freeze(d().state);
    const FrozenRoot* root = frozen.root();
    ASSERT_TRUE(root);
    // The counts are asserted, not just expected, because the arrays are indexed right after.
    ASSERT_EQ(root->boardCount, 1u);
    ASSERT_EQ(root->cameraCount, 1u);
    ASSERT_EQ(root->appletCount, 1u);
    EXPECT_EQ(root->propertyCount, 0u);
    // An empty list is a null pointer with count 0, so readers have to go by the count.
    EXPECT_EQ(root->properties, nullptr);
    const FrozenBoard* board = root->boards[0];
    const FrozenCamera* camera = root->cameras[0];
    EXPECT_EQ(board->serial, 123u);
    ASSERT_EQ(board->portGroupCount, 2u);
    // Both port groups reach the one camera, which points back to both.
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(board->portGroups[i]->cameraCount, 1u);
        // Addresses are compared, not contents: a second record made for the same camera would
        // fail here.
        EXPECT_EQ(board->portGroups[i]->cameras[0], camera);
        EXPECT_EQ(board->portGroups[i]->board, board);
        // Both lists hold the port groups in the same order, so one index serves for both.
        EXPECT_EQ(camera->portGroups[i], board->portGroups[i]);
    }
    EXPECT_EQ(camera->controlChannel->camera, camera);
    EXPECT_EQ(camera->controlChannel->portGroup, board->portGroups[0]);
    EXPECT_EQ(camera->streamChannels[0], board->streamChannels[0]);
    EXPECT_EQ(board->applets[0], root->applets[0]);
    EXPECT_EQ(root->applets[0]->boards[0], board);
    ASSERT_EQ(camera->propertyCount, 1u);
    EXPECT_STREQ(camera->properties[0]->name, "name");
    // An empty value is an empty string in the copy, not a null pointer.
    EXPECT_STREQ(camera->properties[0]->value, "");
    EXPECT_EQ(camera->properties[0]->flags, 3u);
    // Later changes of the live tree do not reach the copy.
    feed({"2 - uid 0x7"});
    // The live tree has dropped the camera, yet the count and the record are still readable
    // through the copy.
    EXPECT_EQ(root->cameraCount, 1u);
    EXPECT_EQ(root->cameras[0]->uid, 7u);
}

TEST(HandleMaster, NumbersKindsAndChildren)
{
    LibraryInitController use;  // a fresh registry for this test
    auto& handles = *GsHandleMaster::instance();
    uint64_t camera = 0, frozen = 0, other = 0;
    handles.createCameraConnection(&camera, 7, 1000);
    handles.createFrozenState(&frozen, 1000);
    EXPECT_EQ(camera, 1u);
    EXPECT_EQ(frozen, 2u);
    handles.releaseHandle(frozen);
    handles.createFrozenState(&other, 1000);
    EXPECT_EQ(other, 2u);  // the most recent handle comes back
    // Handle 1 is released while 2 is still in use, so the next handle is 3 and the freed 1 is
    // left unused.
    handles.releaseHandle(camera);
    handles.createCameraConnection(&camera, 7, 1000);
    EXPECT_EQ(camera, 3u);  // an older one does not

    // Turns an exception into its code, with 0 for a call that did not throw. Both returns need
    // the same type, so code() has to be an int. Exceptions of another type pass through and fail
    // the test.
    auto code = [](auto call) {
        try {
            call();
        } catch (const GsException& e) {
            return e.code();
        }
        return 0;
    };
    // The handle is valid, but belongs to a camera connection; 0 below is no handle, as numbering
    // starts at 1.
    EXPECT_EQ(code([&] { handles.getFrozenState(camera); }), GsWrongHandleType);
    EXPECT_EQ(code([&] { handles.getServiceConnection(0); }), GsUnknownHandle);
    EXPECT_EQ(code([&] { handles.releaseHandle(77); }), GsUnknownHandle);
    EXPECT_EQ(code([&] { handles.createFrozenState(nullptr, 1000); }), GsNullPointer);
    // An invalidated handle can no longer be fetched but stays registered, so its owner can and
    // must still release it.
    handles.getCameraConnection(camera)->invalidate();
    EXPECT_EQ(code([&] { handles.getCameraConnection(camera); }), GsHandleInvalidated);
    EXPECT_EQ(code([&] { handles.releaseHandle(camera); }), 0);
}

}  // namespace
