#include "NamedPipe.h"
#include "RuntimeDir.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quon::templates::platform;
using namespace std::chrono;

namespace {

// Records what the pipe reports.
class RecordingPipe : public NamedPipe {
public:
    std::vector<std::string> errors;
    std::vector<std::string> lines;
    size_t stopAfter = SIZE_MAX;
    void onError(const std::string& text) override { errors.push_back(text); }
    bool onLine(const std::string& line) override
    {
        lines.push_back(line);
        return lines.size() < stopAfter;
    }
};

// A server that hands every accepted client to a callback on its own thread.
class TestServer : public NamedPipe {
public:
    explicit TestServer(std::string name) : name_(std::move(name))
    {
        thread_ = std::thread([this] { serve(name_); });
        // Until it listens: the socket file appears already at the bind,
        // before its mode is set and connections are taken.
        const auto deadline = steady_clock::now() + seconds(10);
        while (!listening_ && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(2));
    }
    ~TestServer() override
    {
        stopServing();
        thread_.join();
        for (int fd : clients)
            ::close(fd);
    }
    void onListening() override { listening_ = true; }
    void onConnection(int fd) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        clients.push_back(fd);
    }
    int waitClient()
    {
        const auto deadline = steady_clock::now() + seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (!clients.empty())
                    return clients.back();
            }
            if (steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
    std::mutex mutex;
    std::vector<int> clients;

private:
    std::string name_;
    std::atomic<bool> listening_{false};
    std::thread thread_;
};

void sendAll(int fd, const std::string& text)
{
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

TEST(NamedPipeConnect, MissingPipeFailsAtOnceAndStaysClosed)
{
    RecordingPipe pipe;
    const auto start = steady_clock::now();
    EXPECT_FALSE(pipe.connect("nobody-listens-here"));
    // Far below the 10 s a busy pipe is waited for.
    EXPECT_LT(steady_clock::now() - start, seconds(3));
    ASSERT_EQ(pipe.errors, std::vector<std::string>{"CreateFile(...) failed."});
    EXPECT_FALSE(pipe.isOpen());
    EXPECT_EQ(pipe.readLines(0), NamedPipe::Closed);
}

// A listener that never accepts and whose backlog is full: further
// connections are refused with EAGAIN until one is accepted.
struct BusyListener {
    int fd = -1;
    std::vector<int> queued;
    explicit BusyListener(const std::string& name)
    {
        mkdir((privateRuntimeDir() + "/pipe").c_str(), 0700);
        std::string path = NamedPipe::socketPath(name);
        unlink(path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
        EXPECT_EQ(listen(fd, 0), 0);
        for (int i = 0; i < 64; ++i) {
            int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                EXPECT_EQ(errno, EAGAIN);
                close(c);
                return;
            }
            queued.push_back(c);
        }
        ADD_FAILURE() << "backlog never filled";
    }
    ~BusyListener()
    {
        for (int c : queued)
            close(c);
        close(fd);
    }
};

TEST(NamedPipeConnect, FullBacklogIsWaitedForUntilAnInstanceFrees)
{
    BusyListener busy("busy-pipe");
    // The connection can only be made once the accept frees a place: it must
    // not end before that moment (a fixed figure would fail when this thread
    // starts late on a loaded machine).
    std::atomic<steady_clock::rep> freeing{0};
    std::thread freer([&] {
        std::this_thread::sleep_for(seconds(3));
        freeing = steady_clock::now().time_since_epoch().count();
        int accepted = accept(busy.fd, nullptr, nullptr);
        EXPECT_GE(accepted, 0);
        busy.queued.push_back(accepted);
    });
    RecordingPipe pipe;
    const auto start = steady_clock::now();
    const bool connected = pipe.connect("busy-pipe");
    const auto end = steady_clock::now();
    freer.join();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(pipe.errors.empty());
    ASSERT_NE(freeing.load(), 0);
    EXPECT_GE(end.time_since_epoch().count(), freeing.load()) << "connected before a place was free";
    EXPECT_LT(end - start, seconds(9));
}

TEST(NamedPipeConnect, BacklogFullForTheWholeWaitFails)
{
    BusyListener busy("always-busy");
    RecordingPipe pipe;
    EXPECT_FALSE(pipe.connect("always-busy", 200));
    EXPECT_EQ(pipe.errors, std::vector<std::string>{"WaitNamedPipe(10s, ...) failed."});
    EXPECT_FALSE(pipe.isOpen());
}

TEST(NamedPipeServe, SocketIsOwnerOnlyAndLinesArriveSplit)
{
    TestServer server("lines");
    struct stat st {};
    ASSERT_EQ(stat(NamedPipe::socketPath("lines").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    RecordingPipe pipe;
    ASSERT_TRUE(pipe.connect("lines"));
    int peer = server.waitClient();
    ASSERT_GE(peer, 0);
    // Parts of lines, an empty line, and bytes after a zero byte in one read.
    sendAll(peer, std::string("fir"));
    sendAll(peer, std::string("st\n\nsecond\nthi\0junk", 19));
    pipe.stopAfter = 3;
    EXPECT_EQ(pipe.readLines(2000), NamedPipe::LineRefused);
    sendAll(peer, "rd\n");
    pipe.stopAfter = 4;
    EXPECT_EQ(pipe.readLines(2000), NamedPipe::LineRefused);
    EXPECT_EQ(pipe.lines, (std::vector<std::string>{"first", "", "second", "third"}));

    EXPECT_TRUE(pipe.write("reply\n"));
    char buffer[16] = {};
    EXPECT_EQ(recv(peer, buffer, sizeof buffer, 0), 6);
    EXPECT_STREQ(buffer, "reply\n");
}

// Where the search for a line's end resumes is kept across calls and reads,
// and starts over once pending input is taken as a line or dropped.
TEST(NamedPipeLines, PartialLinesAcrossCallsAndDroppedInput)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    RecordingPipe pipe;
    pipe.adopt(pair[1]);
    pipe.stopAfter = 1;
    sendAll(pair[0], "abcdef");
    EXPECT_EQ(pipe.readLines(50), NamedPipe::TimedOut);
    pipe.discardPending();  // a shorter line afterwards must still be found
    sendAll(pair[0], "x\n");
    EXPECT_EQ(pipe.readLines(2000), NamedPipe::LineRefused);
    sendAll(pair[0], "long");
    EXPECT_EQ(pipe.readLines(50), NamedPipe::TimedOut);
    sendAll(pair[0], std::string(20000, 'y') + "\nz");  // the end comes several reads later
    pipe.stopAfter = 2;
    EXPECT_EQ(pipe.readLines(2000), NamedPipe::LineRefused);
    sendAll(pair[0], "\n");  // "z" was searched already: only the new byte ends it
    pipe.stopAfter = 3;
    EXPECT_EQ(pipe.readLines(2000), NamedPipe::LineRefused);
    EXPECT_EQ(pipe.lines, (std::vector<std::string>{"x", "long" + std::string(20000, 'y'), "z"}));
    EXPECT_TRUE(pipe.errors.empty());
    pipe.close();
    ::close(pair[0]);
}

// A write that cannot deliver its bytes reports "WriteFile(...) failed." once
// and returns false, also when it was blocked on a peer that does not read.
TEST(NamedPipeWrite, UndeliverableWritesFail)
{
    struct Case {
        const char* name;
        bool open;           // the pipe holds one end of a connected pair
        bool closePeer;      // the other end is gone
        bool closeOurs;      // the pipe was closed before the write
        bool closeWhileBlocked;  // a full write is cut off by close() from another thread
    };
    const Case cases[] = {
        {"never opened", false, false, false, false},
        {"closed before", true, false, true, false},
        {"peer gone", true, true, false, false},
        {"blocked, then closed", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        RecordingPipe pipe;
        if (c.open)
            pipe.adopt(pair[1]);
        else
            ::close(pair[1]);
        if (c.closePeer) {
            ::close(pair[0]);
            pair[0] = -1;
        }
        if (c.closeOurs)
            pipe.close();
        std::thread closer;
        if (c.closeWhileBlocked)
            closer = std::thread([&] {
                std::this_thread::sleep_for(milliseconds(100));
                pipe.close();
            });
        // Far more than a socket buffer holds, so that an unread peer blocks it.
        const std::string text = c.closeWhileBlocked ? std::string(16u << 20, 'x') + "\n" : "line\n";
        EXPECT_FALSE(pipe.write(text));
        if (closer.joinable())
            closer.join();
        EXPECT_EQ(pipe.errors, std::vector<std::string>{"WriteFile(...) failed."});
        if (pair[0] >= 0)
            ::close(pair[0]);
    }
}

TEST(NamedPipeServe, ReadTimesOutAndPeerCloseEndsReading)
{
    TestServer server("timeouts");
    RecordingPipe pipe;
    ASSERT_TRUE(pipe.connect("timeouts"));
    int peer = server.waitClient();
    const auto start = steady_clock::now();
    EXPECT_EQ(pipe.readLines(100), NamedPipe::TimedOut);
    EXPECT_GE(steady_clock::now() - start, milliseconds(90));
    sendAll(peer, "last\n");
    shutdown(peer, SHUT_RDWR);
    EXPECT_EQ(pipe.readLines(-1), NamedPipe::Closed);
    EXPECT_EQ(pipe.lines, std::vector<std::string>{"last"});
    EXPECT_TRUE(pipe.errors.empty());
}

TEST(NamedPipeServe, CloseFromAnotherThreadWakesABlockedReader)
{
    TestServer server("cancel");
    RecordingPipe pipe;
    ASSERT_TRUE(pipe.connect("cancel"));
    std::atomic<int> status{-1};
    std::thread reader([&] { status = pipe.readLines(-1); });
    std::this_thread::sleep_for(milliseconds(50));
    pipe.close();
    reader.join();
    EXPECT_EQ(status, NamedPipe::Closed);
    EXPECT_TRUE(pipe.stopRequested());
    EXPECT_FALSE(pipe.isOpen());
    EXPECT_TRUE(pipe.errors.empty());
    EXPECT_FALSE(pipe.write("x\n"));
}

TEST(NamedPipeServe, StaleSocketFileIsTakenOverAndLiveOneIsNot)
{
    {
        // Leave a socket file behind with nobody listening.
        mkdir((privateRuntimeDir() + "/pipe").c_str(), 0700);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = NamedPipe::socketPath("stale");
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    TestServer server("stale");
    RecordingPipe client;
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        connected = client.connect("stale");
        if (!connected)
            std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_TRUE(connected);

    RecordingPipe second;
    second.serve("stale");  // returns at once: the pipe is served already
    EXPECT_EQ(second.errors, std::vector<std::string>{"CreateNamedPipeA(...) failed. " + NamedPipe::socketPath("stale") +
                                                      "; error " + std::to_string(EADDRINUSE)});
}

// A plain file at the pipe's path is neither taken for a stale socket nor
// removed: the serve is refused with the path and the error number.
TEST(NamedPipeServe, APlainFileAtThePathIsKeptAndNamedWithTheErrorNumber)
{
    mkdir((privateRuntimeDir() + "/pipe").c_str(), 0700);
    const std::string taken = NamedPipe::socketPath("taken-by-a-file");
    std::ofstream(taken) << "not a socket";
    RecordingPipe plain;
    plain.serve("taken-by-a-file");
    EXPECT_EQ(plain.errors, std::vector<std::string>{"CreateNamedPipeA(...) failed. " + taken + "; error " +
                                                     std::to_string(EADDRINUSE)});
    std::ifstream kept(taken);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "not a socket") << "the file was replaced";
    ::unlink(taken.c_str());
}

TEST(NamedPipeStatics, DefaultCallbacks)
{
    using namespace pipe_statics;
    for (auto* cb : {&throwText, &throwTextToo}) {
        try {
            (*cb)()("some text");
            ADD_FAILURE() << "no throw";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "some text");
        }
    }
    ignoreText()("x");
    ignoreTextToo()("x");
    doNothing()();
    doNothingToo()();
    doNothingEither()();
    std::lock_guard<std::mutex> guard(facadeMutex());
    EXPECT_FALSE(facadeMutex().try_lock());
}

}  // namespace
