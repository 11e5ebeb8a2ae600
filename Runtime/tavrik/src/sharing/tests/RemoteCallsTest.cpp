// The remote calls end to end inside one process: a slave's client calls the
// master's server over the pipe, and the master's stand-in runtime records
// what reaches it.
#include "MasterSlaveSyncZuApi.h"
#include "ParamJson.h"

#include "Logging.h"
#include "logging_dispatcher_test.h"
#include "outside/logging_dispatcher.h"

#include <algorithm>
#include <json/reader.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

using namespace quon::runtime;
using namespace quon::runtime::sharing;

namespace {

// The lambdas from table() capture this, so the object must stay where it is and outlive every
// copy of the table, including the one the server is given.
struct MasterRuntime {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<int32_t, Json::Value> parameters;  // id -> value in its JSON form
    std::map<int32_t, std::string> information;
    // A marker address that is compared but never dereferenced. The trailing 1 in the "acquire"
    // and "stop" records says that the pointer from getAssociatedBuffer is the one that arrived.
    dma_mem* associated = reinterpret_cast<dma_mem*>(0x1000);
    int32_t allocResult = 0;
    int strings = 0;  // texts handed out and not yet given back

    // Takes the lock itself, and std::mutex is not recursive, so a lambda that already holds the
    // lock must not call this.
    void record(const std::string& call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // Returns a copy, so the caller can compare it after the lock is released.
    std::vector<std::string> recorded()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    ZuRuntimeCalls table()
    {
        ZuRuntimeCalls c;
        c.setAssociatedBuffer = [this](QHalDevice*, uint64_t ref, int32_t process, size_t size, int32_t count) {
            // The process is recorded as a comparison with getpid(), not as a number, so the
            // expected text is the same on each run. It is 1 here because slave and master share
            // one process.
            record("associate " + std::to_string(ref) + " " + std::to_string(process == getpid()) + " " +
                   std::to_string(size) + " " + std::to_string(count));
            // The call is recorded before this result is returned, so an association that fails
            // still leaves a record.
            return allocResult;
        };
        c.resetAssociatedBuffer = [this](QHalDevice*, uint64_t ref, int32_t) {
            record("reset " + std::to_string(ref));
            return 0;
        };
        c.getAssociatedBuffer = [this](QHalDevice*, uint64_t, int32_t) { return associated; };
        c.acquire = [this](Zu_Struct_s*, uint32_t port, int32_t count, int32_t flags, dma_mem* memory) {
            record("acquire " + std::to_string(port) + " " + std::to_string(count) + " " + std::to_string(flags) + " " +
                   std::to_string(memory == associated));
            return 0;
        };
        c.stopAcquire = [this](Zu_Struct_s*, uint32_t port, dma_mem* memory, int32_t flags) {
            record("stop " + std::to_string(port) + " " + std::to_string(flags) + " " +
                   std::to_string(memory == associated));
            return 0;
        };
        c.getParameterWithType = [this](Zu_Struct_s*, int32_t id, void* value, uint32_t, int32_t type) {
            std::lock_guard lock(mutex);
            auto it = parameters.find(id);
            if (it == parameters.end())
                return -2070;
            // Only the char** form makes jsonToParamValue allocate a text, so only that form is
            // counted as lent.
            if (type == ZU_PARAM_TYPE_CHAR_PTR_PTR)
                ++strings;
            // The stored JSON is converted to the type asked for now, not the type it was set
            // with. If it does not fit, this throws out of the lambda, and the lock is released on
            // the way.
            jsonToParamValue(it->second, value, type);
            return 0;
        };
        c.setParameterWithType = [this](Zu_Struct_s*, int32_t id, void* value, uint32_t, int32_t type) {
            std::lock_guard lock(mutex);
            // Keeps the JSON form and not the pointer, so the value's storage may go away once the
            // call returns.
            parameters[id] = paramValueToJson(value, type);
            return 0;
        };
        c.freeParameterStringWithType = [this](Zu_Struct_s*, int32_t, char* text, uint32_t, int32_t type) {
            std::lock_guard lock(mutex);
            // Pairs with the increment in getParameterWithType: a final count of 0 means as many
            // texts came back as were lent.
            --strings;
            return freeSlaveParameterString(text, type);
        };
        c.isKnownParameter = [](Zu_Struct_s*, int32_t id, uint32_t) { return id != 666; };
        c.getSystemInformation = [this](Zu_Struct_s*, int32_t id, int32_t, int32_t, char* buffer, uint32_t* size) {
            auto it = information.find(id);
            if (it == information.end())
                return -2070;
            // The size counts the terminator and is reported even when nothing is copied, so a
            // caller can ask with a null buffer first. "design-42" has 9 characters and needs 10.
            uint32_t needed = static_cast<uint32_t>(it->second.size() + 1);
            if (buffer && *size >= needed)
                std::memcpy(buffer, it->second.c_str(), needed);
            *size = needed;
            return 0;
        };
        return c;
    }
};

// The slave's own parameter information: id 1..99 known with the type id % 10.
ZuRuntimeCalls slaveTable()
{
    ZuRuntimeCalls c;
    c.parameterType = [](Zu_Struct_s*, int32_t id, uint32_t, int32_t& type) {
        if (id < 1 || id > 99)
            return -2070;
        // The remainder picks the type the untyped calls work with: id 31 gives 1, id 26 gives 6,
        // and id 30 gives 0, which is no type.
        type = id % 10;
        return 0;
    };
    // Id 26 declares a text of 15 characters; the others declare none.
    c.textBufferSize = [](Zu_Struct_s*, int32_t id, uint32_t) -> size_t { return id == 26 ? 16 : 0; };
    return c;
}

class RemoteCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime.information[1204] = "design-42";
        // The server comes first so that the client finds a master to reach.
        server = std::make_unique<MasterSlaveSyncZuApiServer>(&masterHandle, runtime.table());
        client = std::make_unique<MasterSlaveSyncZuApiClient>(&slaveHandle, slaveTable());
    }

    // Members are destroyed in reverse order: the client and the server go before the runtime and
    // the handles they were given. Moving the runtime below the server would leave its lambdas
    // with a dangling pointer.
    MasterRuntime runtime;
    Zu_Struct_s masterHandle{};
    Zu_Struct_s slaveHandle{};
    std::unique_ptr<MasterSlaveSyncZuApiServer> server;
    std::unique_ptr<MasterSlaveSyncZuApiClient> client;
};

// A reference cut to 32 bits anywhere on the way would show in the recorded text.
const uint64_t memory = 0x7f1234567890ull;  // an address above 4 GiB

TEST_F(RemoteCalls, BufferAndAcquisitionCallsReachTheMasterWithFullReferences)
{
    EXPECT_EQ(client->alloc(memory, 4096, 4), 0);
    // The last argument is the count, and 0 is turned into -1 before it reaches the runtime, while
    // 5 arrives as it is. The flags 0x10 appear as 16 in the record.
    EXPECT_EQ(client->start(1, memory, 0x10, 0), 0);
    EXPECT_EQ(client->start(1, memory, 0x10, 5), 0);
    EXPECT_EQ(client->stop(1, memory, 3), 0);
    EXPECT_EQ(client->free(memory), 0);
    EXPECT_EQ(runtime.recorded(),
              (std::vector<std::string>{"associate " + std::to_string(memory) + " 1 4096 4", "acquire 1 -1 16 1",
                                        "acquire 1 5 16 1", "stop 1 3 1", "reset " + std::to_string(memory)}));
}

TEST_F(RemoteCalls, MemoryNotAssociatedByTheSlaveIsRefused)
{
    EXPECT_EQ(client->start(0, memory, 0, 1), -2070);
    EXPECT_EQ(client->stop(0, memory, 0), -2070);
    EXPECT_EQ(client->free(memory), -2070);
    EXPECT_EQ(client->alloc(memory, 4096, 4), 0);
    // The match is on the exact reference: one byte further on counts as a different memory, even
    // though it lies inside the associated range.
    EXPECT_EQ(client->start(0, memory + 1, 0, 1), -2070);  // another memory of the same slave
    EXPECT_EQ(client->free(memory), 0);
    EXPECT_EQ(client->start(0, memory, 0, 1), -2070);  // freed
    EXPECT_EQ(runtime.recorded().size(), 2u);          // only the association and its reset
}

TEST_F(RemoteCalls, AllocationSizesAreChecked)
{
    EXPECT_EQ(client->alloc(memory, 4096, 0), -2070);
    EXPECT_EQ(client->alloc(memory, 4096, -3), -2070);
    // Two bytes over four buffers leave less than one byte for each.
    EXPECT_EQ(client->alloc(memory, 2, 4), -2070);
    // The share would be just under 1 MiB per buffer, so this refusal is not the one for shares
    // below a byte. The count is one above 1048576.
    EXPECT_EQ(client->alloc(memory, 1ull << 40, (1 << 20) + 1), -2070);
    // All four were refused ahead of the runtime, unlike the next failure, whose code comes from
    // the runtime itself.
    EXPECT_TRUE(runtime.recorded().empty());
    runtime.allocResult = -2130;  // a hardware library without the association
    EXPECT_EQ(client->alloc(memory, 4096, 4), -2130);
    EXPECT_EQ(client->start(0, memory, 0, 1), -2070);  // a failed association counts for nothing
}

TEST_F(RemoteCalls, TypedParametersTravelBothWays)
{
    int32_t i32 = -5;
    EXPECT_EQ(client->setParam(10, &i32, ZU_PARAM_TYPE_INT32_T, 0), 0);
    int32_t i32Back = 0;
    EXPECT_EQ(client->getParam(10, &i32Back, ZU_PARAM_TYPE_INT32_T, 0), 0);
    EXPECT_EQ(i32Back, -5);

    // Above the int64_t range, so it also shows that the value is not squeezed through a signed
    // integer.
    uint64_t big = 0xfedcba9876543210ull, bigBack = 0;
    EXPECT_EQ(client->setParam(11, &big, ZU_PARAM_TYPE_UINT64_T, 0), 0);
    EXPECT_EQ(client->getParam(11, &bigBack, ZU_PARAM_TYPE_UINT64_T, 0), 0);
    EXPECT_EQ(bigBack, big);

    double values[3] = {0.5, -1.5, 2.25};
    FieldParameterAccess field{ZU_PARAM_TYPE_DOUBLE, 4, 3, values};
    EXPECT_EQ(client->setParam(12, &field, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS, 0), 0);
    double read[3] = {};
    // The record has to repeat the type, offset 4 and count 3 of what was set, because a field is
    // only converted into a record that matches it. The values are then written through its
    // pointer into read.
    FieldParameterAccess ask{ZU_PARAM_TYPE_DOUBLE, 4, 3, read};
    EXPECT_EQ(client->getParam(12, &ask, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS, 0), 0);
    EXPECT_EQ(read[2], 2.25);

    // The master reads in the type asked for; a value that does not fit it is
    // refused there and the slave hears nothing.
    uint32_t small = 0;
    EXPECT_EQ(client->getParam(11, &small, ZU_PARAM_TYPE_UINT32_T, 0), -2031);
}

TEST_F(RemoteCalls, TextsAreReadButNeverWritten)
{
    // Put straight into the master's map, because setParam refuses texts and could not place it
    // there.
    runtime.parameters[20] = "applet text";
    // The pointer must start as null to get an allocated text. When it already points to a buffer,
    // that buffer is filled instead, as TextRepliesStayInsideTheCallersBuffer shows.
    char* text = nullptr;
    EXPECT_EQ(client->getParam(20, &text, ZU_PARAM_TYPE_CHAR_PTR_PTR, 0), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "applet text");
    EXPECT_EQ(freeSlaveParameterString(text, ZU_PARAM_TYPE_CHAR_PTR_PTR), 0);
    char buffer[32] = {};
    EXPECT_EQ(client->getParam(20, buffer, ZU_PARAM_TYPE_CHAR_PTR, 0), 0);  // sent as "string", read as 22
    EXPECT_STREQ(buffer, "applet text");
    // Both reads above borrowed a text from the master, the one into the plain buffer as well,
    // since "string" is read there as type 22.
    EXPECT_EQ(runtime.strings, 0);  // every text the master's runtime lent went back
    EXPECT_EQ(client->setParam(20, buffer, ZU_PARAM_TYPE_CHAR_PTR, 0), -2031);  // refused without reply
}

// A master's text reaches a caller's buffer only when it fits the buffer
// the caller provides for that parameter; a longer one is refused and the
// bytes past the buffer stay as they were.
TEST_F(RemoteCalls, TextRepliesStayInsideTheCallersBuffer)
{
    // The guard bytes lie behind the part the client may use, so a write past the bound lands in
    // the test's own memory and can be seen.
    constexpr size_t declared = 16, guard = 32;
    struct Case {
        const char* name;
        int32_t id;
        std::string reply;
        size_t bufferSize;
        int32_t expected;
    };
    // The bound includes the terminator: 15 characters and the terminator fill the 16 bytes
    // exactly, while 16 characters need 17 and give -2002. The last text needs 4097 bytes, so
    // defaultTextBufferSize must be at least that.
    const Case cases[] = {
        {"fits the declared size", 26, std::string(declared - 1, 'a'), declared, 0},
        {"one byte over the declared size", 26, std::string(declared, 'b'), declared, -2002},
        {"far over the declared size", 26, std::string(4096, 'c'), declared, -2002},
        // Without a declared size the runtime's own text buffer is the bound.
        {"no declared size", 20, std::string(4096, 'd'), defaultTextBufferSize, 0},
    };
    for (const Case& c : cases) {
        runtime.parameters[c.id] = c.reply;
        for (int32_t type : {ZU_PARAM_TYPE_CHAR_PTR, ZU_PARAM_TYPE_CHAR_PTR_PTR}) {
            // Hides the file-wide reference of the same name. The fill value differs from the
            // letters in the replies and from the terminator, so each byte written is visible.
            std::vector<char> memory(c.bufferSize + guard, char(0xA5));
            char* buffer = memory.data();
            // Type 6 passes the buffer and type 22 the address of a pointer to it. Both have to
            // obey the same bound.
            void* value = type == ZU_PARAM_TYPE_CHAR_PTR ? static_cast<void*>(buffer) : static_cast<void*>(&buffer);
            EXPECT_EQ(client->getParam(c.id, value, type, 0), c.expected) << c.name << ", type " << type;
            // With type 22 the client could replace the pointer by a text of its own. An unchanged
            // pointer shows that it filled the caller's buffer.
            EXPECT_EQ(buffer, memory.data()) << c.name << ", type " << type;
            EXPECT_TRUE(std::all_of(memory.begin() + c.bufferSize, memory.end(), [](char b) { return b == char(0xA5); }))
                << c.name << ", type " << type;
            // The comparison is one character longer than the reply, so a missing terminator would
            // be noticed as well.
            if (c.expected == 0)
                EXPECT_EQ(std::string(memory.data(), c.reply.size() + 1), c.reply + '\0') << c.name << ", type " << type;
            else
                EXPECT_EQ(memory[0], char(0xA5)) << c.name << ", type " << type << ": nothing copied";
        }
    }
    // The master's texts are given back for the refused replies too, not just for those that were
    // copied.
    EXPECT_EQ(runtime.strings, 0);
}

TEST_F(RemoteCalls, UnknownParametersAndTypesAreRefused)
{
    int32_t v = 1;
    EXPECT_EQ(client->setParam(666, &v, ZU_PARAM_TYPE_INT32_T, 0), -2070);  // the master does not serve it
    EXPECT_EQ(client->getParam(666, &v, ZU_PARAM_TYPE_INT32_T, 0), -2070);
    // 0x1002 is 4098, one of the numbers paramTypeToJson throws for, so no request can be formed.
    EXPECT_EQ(client->getParam(5, &v, 0x1002, 0), -2070);  // a type without JSON form stays on the slave
    EXPECT_EQ(client->getParameter(100, &v, 0), -2070);    // not in the slave's parameter information
    EXPECT_EQ(client->getParameter(30, &v, 0), -2078);     // no type for it
    // getParameter and setParameter take no type and look it up through the slave's parameterType,
    // so both directions use int32 for this id.
    EXPECT_EQ(client->setParameter(31, &v, 0), 0);         // type 1 from the slave's information
    int32_t back = 0;
    EXPECT_EQ(client->getParameter(31, &back, 0), 0);
    EXPECT_EQ(back, 1);
}

TEST_F(RemoteCalls, SystemInformationFollowsTheSizeProtocol)
{
    uint32_t size = 0;
    // A null buffer with a size of 0 asks for the size alone.
    EXPECT_EQ(client->getInfo(1204, nullptr, &size), 0);
    EXPECT_EQ(size, 10u);
    char exact[9];
    std::memset(exact, 'x', sizeof exact);
    size = sizeof exact;  // the text's length: no room for its terminator
    // The result is 0 although nothing was copied. A caller learns of the short buffer only by
    // comparing the returned size, 10, with the 9 bytes it offered.
    EXPECT_EQ(client->getInfo(1204, exact, &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(exact[0], 'x');
    char buffer[16];
    // The previous call left 10 in size, so the buffer's real size has to be set again before each
    // call.
    size = sizeof buffer;
    EXPECT_EQ(client->getInfo(1204, buffer, &size), 0);
    EXPECT_STREQ(buffer, "design-42");
    // Without a place for the size the call is refused, even though the buffer would do.
    EXPECT_EQ(client->getInfo(1204, buffer, nullptr), -2070);
    EXPECT_EQ(client->getInfo(9999, buffer, &size), -2070);  // the master's own code
}

// Requests the master cannot read: the handler throws (the server then
// sends no reply and the slave sees -2031) or refuses them, and in neither
// case does anything reach the master's runtime.
TEST_F(RemoteCalls, RequestsTheMasterCannotReadChangeNothing)
{
    // The handlers check process and reference against this association. Without it the stop and
    // start cases would be refused for that reason and prove nothing about their members.
    ASSERT_EQ(client->alloc(memory, 4096, 4), 0);  // so that only the members themselves are wrong
    int32_t before = 3;
    ASSERT_EQ(client->setParam(10, &before, ZU_PARAM_TYPE_INT32_T, 0), 0);
    const auto recorded = runtime.recorded();
    const std::string pid = std::to_string(getpid()), ref = std::to_string(memory);
    using Handler = std::unique_ptr<const Json::Rpc::Reply> (MasterSlaveSyncZuApiServer::*)(const Json::Rpc::Request&);
    struct Case {
        const char* method;
        // The handlers are called directly and not over the pipe, so the test sees the exception
        // itself and not just the missing reply.
        Handler handler;
        std::string params;
        int32_t refusal;  // 0: the handler throws
    };
    // A member of the wrong kind or sign makes the handler throw, while a readable number with an
    // unacceptable value gets an error reply, such as process 0. A count of 4294967296 is 2 to the
    // power of 32 and would turn into 0 if it were cut to 32 bits; it is refused instead.
    const Case cases[] = {
        {"alloc", &MasterSlaveSyncZuApiServer::handleAlloc, R"({"process":")" + pid + R"(","ref":1,"size":4096,"div":4})", 0},
        {"alloc", &MasterSlaveSyncZuApiServer::handleAlloc, R"({"process":)" + pid + R"(,"ref":-1,"size":4096,"div":4})", 0},
        {"alloc", &MasterSlaveSyncZuApiServer::handleAlloc, R"({"process":)" + pid + R"(,"ref":2,"size":4096,"div":"4"})", 0},
        {"alloc", &MasterSlaveSyncZuApiServer::handleAlloc, R"({"process":0,"ref":2,"size":4096,"div":4})", -2070},
        {"alloc", &MasterSlaveSyncZuApiServer::handleAlloc, R"([1,2])", 0},
        {"start", &MasterSlaveSyncZuApiServer::handleStart, R"({"process":)" + pid + R"(,"ref":)" + ref + R"(,"port":"0","flags":0})", 0},
        {"start", &MasterSlaveSyncZuApiServer::handleStart, R"({"process":)" + pid + R"(,"ref":)" + ref + R"(,"port":-1,"flags":0})", 0},
        {"start", &MasterSlaveSyncZuApiServer::handleStart, R"({"process":)" + pid + R"(,"ref":)" + ref + R"(,"port":0,"flags":0,"count":"many"})", 0},
        {"start", &MasterSlaveSyncZuApiServer::handleStart, R"({"process":)" + pid + R"(,"ref":)" + ref + R"(,"port":0,"flags":0,"count":4294967296})", -2070},
        {"start", &MasterSlaveSyncZuApiServer::handleStart, R"({"process":)" + pid + R"(,"ref":{},"port":0,"flags":0})", 0},
        {"stop", &MasterSlaveSyncZuApiServer::handleStop, R"({"process":)" + pid + R"(,"ref":)" + ref + R"(,"port":0,"flags":-1})", 0},
        {"stop", &MasterSlaveSyncZuApiServer::handleStop, R"({"process":1,"ref":)" + ref + R"(,"port":0,"flags":0})", -2070},
        {"free", &MasterSlaveSyncZuApiServer::handleFree, R"({"process":)" + pid + R"(,"ref":"all"})", 0},
        {"setParam", &MasterSlaveSyncZuApiServer::handleSetParam, R"({"id":10,"port":0,"type":"nonsense","value":1})", 0},
        {"setParam", &MasterSlaveSyncZuApiServer::handleSetParam, R"({"id":10,"port":0,"type":"int32","value":"one"})", 0},
        {"setParam", &MasterSlaveSyncZuApiServer::handleSetParam, R"({"id":10,"port":0,"type":"int32","value":4294967296})", 0},
        {"setParam", &MasterSlaveSyncZuApiServer::handleSetParam, R"({"id":"10","port":0,"type":"int32","value":1})", 0},
        {"getParam", &MasterSlaveSyncZuApiServer::handleGetParam, R"({"id":10,"port":-3,"type":"int32"})", 0},
        {"getParam", &MasterSlaveSyncZuApiServer::handleGetParam, R"({"id":10,"port":0,"type":7})", 0},
        {"getInfo", &MasterSlaveSyncZuApiServer::handleGetInfo, R"({"info":"1204"})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params);
        Json::Value params;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        // The text must be valid JSON, so that what fails afterwards is the handler's reading of
        // it and not the parser.
        ASSERT_TRUE(reader->parse(c.params.data(), c.params.data() + c.params.size(), &params, nullptr));
        Json::Rpc::Request request(c.method, Json::Value(7), params);
        if (c.refusal == 0) {
            EXPECT_ANY_THROW((server.get()->*c.handler)(request));
        } else {
            auto reply = (server.get()->*c.handler)(request);
            // The cast gives null for any reply that is not an error, so a request that was
            // wrongly accepted stops the test here.
            auto* error = dynamic_cast<const Json::Rpc::Error*>(reply.get());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code(), c.refusal);
        }
    }
    EXPECT_EQ(runtime.recorded(), recorded);
    int32_t after = 0;
    EXPECT_EQ(client->getParam(10, &after, ZU_PARAM_TYPE_INT32_T, 0), 0);
    EXPECT_EQ(after, 3);
    // This start adds an "acquire" record of its own, so it has to follow the comparison with the
    // earlier records.
    EXPECT_EQ(client->start(0, memory, 0, 1), 0);  // the association itself is intact
}

TEST_F(RemoteCalls, AMasterGoneGivesTheNoAnswerCode)
{
    // Only the server goes; the client stays connected to nothing and must still return from both
    // kinds of call.
    server.reset();
    EXPECT_EQ(client->alloc(memory, 4096, 4), -2031);
    uint32_t size = 0;
    EXPECT_EQ(client->getInfo(1204, nullptr, &size), -2031);
}

// A master whose "getParam" and "getInfo" answers are whatever the test puts
// into the reply: what a slave makes of answers it cannot use.
class OddMaster : public ::testing::Test {
protected:
    void SetUp() override
    {
        quon::tools::logging::Logging::instance();
        LoggingDispatcher_SetLevels("quon.tavrik.MasterSlaveSyncZuApiClient=1,*=7");
        // Capturing starts before the client is built, so error records from its construction are
        // caught too.
        LoggingDispatcherTest_StartCapture();
        // The method name is ignored: whatever the client calls gets the answer set last. The
        // runtime table can be empty because these handlers never use it.
        auto handlers = [this](MasterSlaveSyncZuApiServer&, const std::string&) -> Json::Rpc::RequestHandler {
            return [this](const Json::Rpc::Request* r) -> std::unique_ptr<const Json::Rpc::Reply> {
                std::lock_guard lock(mutex);
                // A nonzero code takes precedence over the result, so a test for errors need not
                // care what the result holds.
                if (errorCode != 0)
                    return std::make_unique<Json::Rpc::Error>(*r, errorCode);
                return std::make_unique<Json::Rpc::Result>(*r, result);
            };
        };
        server = std::make_unique<MasterSlaveSyncZuApiServer>(&masterHandle, ZuRuntimeCalls(), handlers);
        ZuRuntimeCalls calls;
        calls.masterReached = [this](const char* failure) {
            std::lock_guard lock(mutex);
            // The callback can also come with a null pointer, which is not a failure and is not
            // noted. The text is copied into the list, so the pointer need not stay valid after
            // the call.
            if (failure)
                noted.push_back(failure);
        };
        client = std::make_unique<MasterSlaveSyncZuApiClient>(&slaveHandle, calls);
    }
    void TearDown() override { LoggingDispatcherTest_StopCapture(); }
    // Sets what the next calls get. Empty text stands for a null result and is meant to go with an
    // error code. The return type has to be void because ASSERT_TRUE leaves the function without a
    // value.
    void answer(const std::string& json, int32_t error = 0)
    {
        std::lock_guard lock(mutex);
        result = Json::Value();
        if (!json.empty()) {
            std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            ASSERT_TRUE(reader->parse(json.data(), json.data() + json.size(), &result, nullptr)) << json;
        }
        errorCode = error;
    }
    // The failed master calls the client has told its caller of so far (the
    // calling export's one error record names them; the client writes none).
    std::vector<std::string> failures()
    {
        std::lock_guard lock(mutex);
        // Scans the capture from its beginning on each call, so an error record written at any
        // time so far fails the test.
        for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i) {
            LoggingCapturedRecord record{};
            if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && record.level >= 5)
                ADD_FAILURE() << "the client wrote an error record: " << record.text;
        }
        // The list is never cleared, so a test has to compare its length before and after a call.
        return noted;
    }

    // Guards the answer and the list, which the handler and client callbacks share with the test
    // body. It is declared ahead of the server and client so that it outlives both.
    std::mutex mutex;
    std::vector<std::string> noted;
    Json::Value result;
    int32_t errorCode = 0;
    Zu_Struct_s masterHandle{};
    Zu_Struct_s slaveHandle{};
    std::unique_ptr<MasterSlaveSyncZuApiServer> server;
    std::unique_ptr<MasterSlaveSyncZuApiClient> client;
};

TEST_F(OddMaster, ParameterAnswersTheSlaveCannotUseLeaveTheValueAlone)
{
    struct Case {
        const char* reply;
        int32_t error;
        int32_t code;
        int32_t value;  // what the caller's int32 holds afterwards (it starts at 77)
        bool logged;    // "Connection to master failed: ..." told to the caller
    };
    // The codes tell two situations apart. A known type other than the one asked for gives -2078,
    // even when 5 would fit an int32, and is not told as a failure. An answer that cannot be read
    // gives -2031 and is.
    const Case cases[] = {
        {R"({"type":"int32","value":-9})", 0, 0, -9, false},
        {R"({"type":"int32"})", 0, 0, 0, false},               // no value: a null value reads as 0
        {R"({"type":"uint64","value":5})", 0, -2078, 77, false},  // another type
        {R"({"type":"double","value":5})", 0, -2078, 77, false},
        {R"({"type":"nonsense","value":5})", 0, -2031, 77, true},  // a type name outside the table
        {R"({"value":5})", 0, -2031, 77, true},                    // no type at all
        {R"({"type":"int32","value":"five"})", 0, -2031, 77, true},
        {R"({"type":"int32","value":4294967296})", 0, -2031, 77, true},  // does not fit
        {R"({"type":"int32","value":[1,2]})", 0, -2031, 77, true},
        {R"([1,2])", 0, -2031, 77, true},  // a result that is no object
        {"", -2099, -2099, 77, false},     // the master's own code passes through
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        answer(c.reply, c.error);
        const size_t before = failures().size();
        // Differs from each value in the table, so a 77 afterwards means that nothing was written,
        // not even a 0.
        int32_t value = 77;
        EXPECT_EQ(client->getParam(10, &value, ZU_PARAM_TYPE_INT32_T, 0), c.code);
        EXPECT_EQ(value, c.value);
        const auto records = failures();
        // Has to stop the test on a mismatch, because back() on an empty list is undefined.
        ASSERT_EQ(records.size(), before + (c.logged ? 1 : 0));
        if (c.logged) {
            EXPECT_NE(records.back().find("Connection to master failed: "), std::string::npos) << records.back();
        }
    }
}

TEST_F(OddMaster, InformationAnswersWithoutAUsableText)
{
    struct Case {
        const char* reply;
        int32_t code;
        uint32_t size;  // afterwards; it starts at the buffer's 8 bytes
        const char* buffer;
    };
    // Sizes include the terminator: "abc" needs 4 of the 8 bytes, while "abcdefgh" needs 9, so the
    // call succeeds with the size alone. When no text is usable, size keeps its 8. A missing or
    // null value gives -2075, and an answer of the wrong kind gives -2031.
    const Case cases[] = {
        {R"({"info":1204,"value":"abc"})", 0, 4, "abc"},
        {R"({"info":1204,"value":"abcdefgh"})", 0, 9, "untouch"},  // too long: only the size comes back
        {R"({"info":1204})", -2075, 8, "untouch"},                 // no value
        {R"({"info":1204,"value":null})", -2075, 8, "untouch"},
        {R"({"info":1204,"value":[1]})", -2031, 8, "untouch"},  // not a text
        {R"("abc")", -2031, 8, "untouch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        answer(c.reply);
        // Seven characters and the terminator fill the buffer exactly, so it is a valid text to
        // compare even when the client writes nothing.
        char buffer[8] = "untouch";
        uint32_t size = sizeof buffer;
        EXPECT_EQ(client->getInfo(1204, buffer, &size), c.code);
        EXPECT_EQ(size, c.size);
        EXPECT_STREQ(buffer, c.buffer);
    }
}

}  // namespace
