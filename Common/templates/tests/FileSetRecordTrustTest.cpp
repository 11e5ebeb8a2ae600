// A record that a save did not write (one that came with the files, from an
// archive or a copy, or that another user put in a shared folder) touches
// nothing: the recovery every reader calls first finishes only a record of
// this user (or of root) that names its own files, the staging files beside
// them and its own copies, each in a folder that holds a copy of it. A table
// of hostile records, each planted beside a pair, with files outside the
// pair's folder and beside it that must stay as they are.
#include "FileSetJournal.h"
#include "FileSetRecord.h"
#include "OtherUser.h"
#include "StagingNames.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace quon::templates::platform;
namespace fs = std::filesystem;

namespace {

std::string contentsOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A pair, a folder beside its folder with a file of the user's, and a
// staging-named file with hostile bytes in the pair's folder.
struct Planted {
    quon::testing::TempDir root;
    fs::path pair = root.path() / "pair", outside = root.path() / "outside";
    fs::path mcf = pair / "a.mcf", mfs = pair / "a.mfs", victim = outside / "victim", beside = pair / "b.txt";
    fs::path hostile = pair / (".a.mcf." + stagingMark() + "1.new");
    fs::path record = pair / (".a.mcf." + stagingMark() + "9.quon-set~");

    Planted()
    {
        fs::create_directories(pair);
        fs::create_directories(outside);
        put(mcf, "mcf\n");
        put(mfs, "mfs\n");
        put(victim, "victim\n");
        put(beside, "beside\n");
        put(hostile, "hostile\n");
    }
    SetRecordFile file(const fs::path& destination, const fs::path& fresh, const fs::path& old = {}) const
    {
        SetRecordFile entry;
        entry.destination = destination;
        entry.fresh = fresh;
        entry.old = old;
        struct stat st {};
        if (::lstat(fresh.c_str(), &st) == 0) {
            entry.device = st.st_dev;
            entry.inode = st.st_ino;
        }
        return entry;
    }
    void plant(SetRecord record_) const
    {
        if (record_.copies.empty())
            record_.copies.push_back(record);
        put(record, encodeSetRecord(record_));
    }
    void expectUntouched() const
    {
        EXPECT_EQ(contentsOf(victim), "victim\n");
        EXPECT_EQ(contentsOf(beside), "beside\n");
        EXPECT_EQ(contentsOf(mcf), "mcf\n");
        EXPECT_EQ(contentsOf(mfs), "mfs\n");
    }
};

struct HostileCase {
    const char* name;
    std::function<SetRecord(const Planted&)> record;
};

SetRecord forward(std::vector<SetRecordFile> files, std::vector<std::string> copies = {})
{
    SetRecord record;
    record.files = std::move(files);
    record.copies = std::move(copies);
    return record;
}

const HostileCase hostileCases[] = {
    {"renames a file onto one outside its folder",
     [](const Planted& p) { return forward({p.file(p.victim, p.hostile)}); }},
    {"removes an old name outside its folder",
     [](const Planted& p) { return forward({p.file(p.mcf, p.hostile, p.victim)}); }},
    {"writes bytes in place outside its folder",
     [](const Planted& p) {
         SetRecordFile file = p.file(p.victim, p.hostile, p.hostile);
         file.way = SetRecordFile::Way::InPlace;
         return forward({file});
     }},
    {"writes a file of the user's over the pair (no staging file)",
     [](const Planted& p) { return forward({p.file(p.mcf, p.beside)}); }},
    {"removes a file of the user's beside the pair as an old name",
     [](const Planted& p) { return forward({p.file(p.mcf, p.hostile, p.beside)}); }},
    {"puts back by removing a file outside its folder",
     [](const Planted& p) {
         SetRecord record = forward({p.file(p.victim, p.pair / ".gone.quon~1-1-1~1.new")});
         struct stat st {};
         ::lstat(p.victim.c_str(), &st);
         record.files[0].device = st.st_dev;
         record.files[0].inode = st.st_ino;
         record.forward = false;
         return record;
     }},
    {"names a copy of itself in a folder that holds none",
     [](const Planted& p) {
         return forward({p.file(p.victim, p.hostile)},
                        {p.record, p.outside / (".victim." + stagingMark() + "9.quon-set~")});
     }},
    {"is not named among its own copies",
     [](const Planted& p) {
         return forward({p.file(p.mcf, p.hostile)}, {p.pair / (".x." + stagingMark() + "8.quon-set~")});
     }},
};

class HostileRecord : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRecord, TouchesNothing)
{
    Planted planted;
    planted.plant(GetParam().record(planted));
    const SetRecovery recovered = finishLeftSets({planted.mcf.string(), planted.mfs.string()});
    planted.expectUntouched();
    // It is refused as damaged, naming itself, and stays for the user to look at.
    EXPECT_FALSE(recovered.ok());
    EXPECT_NE(recovered.text.find(planted.record.string()), std::string::npos) << recovered.text;
    EXPECT_TRUE(fs::exists(planted.record));
}

INSTANTIATE_TEST_SUITE_P(Table, HostileRecord, ::testing::ValuesIn(hostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Another user's record in a folder both share (a sticky one like /tmp) is
// no record of this user's saves: it neither changes this user's files nor
// stops this user's loads there.
TEST(HostileRecord, OfAnotherUserIsPassedBy)
{
    if (!quon::testing::canActAsOtherUsers())
        GTEST_SKIP() << "needs root that can give files to another user";
    Planted planted;
    SetRecordFile file = planted.file(planted.mcf, planted.hostile, planted.hostile);
    file.way = SetRecordFile::Way::InPlace;
    planted.plant(forward({file}));
    ASSERT_EQ(::chown(planted.record.c_str(), quon::testing::otherUserId, quon::testing::otherUserId), 0);
    ASSERT_EQ(::chown(planted.hostile.c_str(), quon::testing::otherUserId, quon::testing::otherUserId), 0);
    const SetRecovery recovered = finishLeftSets({planted.mcf.string(), planted.mfs.string()});
    EXPECT_TRUE(recovered.ok()) << recovered.text;
    planted.expectUntouched();
    EXPECT_TRUE(fs::exists(planted.record));
}

// What another user's unfinished save staged (its process gone) stays for
// that user's next use to finish: the remover of what ended saves left spares
// every name a record holds, whosever the record is.
TEST(HostileRecord, WhatAnotherUsersRecordNamesStays)
{
    if (!quon::testing::canActAsOtherUsers())
        GTEST_SKIP() << "needs root that can give files to another user";
    Planted planted;
    // This process's mark with another start time: a process that is gone.
    std::string mark = stagingMark();
    const size_t dash = mark.find('-'), second = mark.find('-', dash + 1);
    mark = mark.substr(0, dash + 1) + std::to_string(std::stoull(mark.substr(dash + 1, second - dash - 1)) + 1) +
           mark.substr(second);
    const fs::path staged = planted.pair / (".a.mcf." + mark + "abcdefgh.new");
    put(staged, "the other user's new bytes\n");
    SetRecordFile file = planted.file(planted.mcf, staged, staged);
    file.way = SetRecordFile::Way::InPlace;
    planted.plant(forward({file}));
    for (const fs::path& name : {planted.record, staged})
        ASSERT_EQ(::chown(name.c_str(), quon::testing::otherUserId, quon::testing::otherUserId), 0);
    EXPECT_TRUE(finishLeftSets({planted.mcf.string(), planted.mfs.string()}).ok());
    EXPECT_TRUE(fs::exists(staged));
    planted.expectUntouched();
}

}  // namespace
