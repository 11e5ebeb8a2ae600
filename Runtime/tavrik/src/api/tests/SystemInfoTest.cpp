/*
 * Queries the loaded runtime with a null handle and checks three things of each answer: result
 * code, text and reported length. The fixture looks up the exports and wraps a query with a buffer
 * of its own, while the size test calls the export directly because it must see the raw buffer and
 * length. Tests assert that the board libraries are installed before they construct the fixture,
 * since that construction loads the runtime and throws when it cannot.
 */
#include "TavrikLibrary.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using quon::testing::TavrikLibrary;

namespace {

struct SystemInfo {
    TavrikLibrary lib;
    int32_t (*query)(void*, int32_t, int32_t, int32_t, char*, uint32_t*) =
        lib.fn<int32_t (*)(void*, int32_t, int32_t, int32_t, char*, uint32_t*)>("Zu_getSystemInformation");
    int32_t (*lastError)() = lib.fn<int32_t (*)()>("getLastErrorNumber");

    // Result code and text of one query with a buffer of the given size.
    std::pair<int32_t, std::string> ask(int32_t selector, int32_t property, int32_t aux = -1, uint32_t size = 256,
                                        const char* initial = "")
    {
        std::string buffer(size ? size : 1, '\x7f');
        // strncpy zero-fills up to the last byte, so a query that writes nothing reads back as the
        // initial text; the string's own terminator bounds c_str() after that last byte.
        std::strncpy(buffer.data(), initial, buffer.size() - 1);
        uint32_t length = size;
        const int32_t r = query(nullptr, selector, property, aux, size ? buffer.data() : nullptr, &length);
        lastLength = length;
        return {r, std::string(buffer.c_str())};
    }
    uint32_t lastLength = 0;
};

}  // namespace

TEST(SystemInformation, AnswersWithoutABoard)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    SystemInfo info;
    auto [r, boards] = info.ask(1000, 0);
    EXPECT_EQ(r, 0);
    EXPECT_GE(std::stoi(boards), 1);
    // The length counts the terminator: the text "1" reports 2.
    EXPECT_EQ(info.lastLength, boards.size() + 1);

    // Property 3 of 1010 succeeds while its value fails with -21, because only the value needs a
    // board and the default aux of -1 selects none. An unknown selector fails even for its name.
    const struct {
        int32_t selector, property;
        int32_t result;
        const char* text;
    } table[] = {
        {1010, 3, 0, "INFO_BOARDNAME"},
        {1010, 2, 0, "boardname"},
        {1010, 0, -21, ""},
        {2004, 1, 0, "1"},
        {2004, 4, 0, ""},
        {101, 0, 0, "-1"},
        {3001, 0, 0, "0"},
        {1300, 0, -2001, ""},
        {1300, 3, 0, "INFO_APPLET_FULL_PATH"},
        {9999, 0, -2070, ""},
        {9999, 3, -2070, ""},
    };
    for (const auto& c : table) {
        auto [code, text] = info.ask(c.selector, c.property);
        EXPECT_EQ(code, c.result) << c.selector << "/" << c.property;
        EXPECT_EQ(text, c.text) << c.selector << "/" << c.property;
    }
}

TEST(SystemInformation, SizeProtocol)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    SystemInfo info;
    char buffer[4] = {'x', 'y', 'z', 0};
    // The stated size of 1 is below the 15 bytes needed (14 characters and the terminator), yet
    // the call returns 0 and reports 15, so a caller can ask again with enough room.
    uint32_t length = 1;
    EXPECT_EQ(info.query(nullptr, 1010, 3, -1, buffer, &length), 0);
    EXPECT_EQ(length, std::strlen("INFO_BOARDNAME") + 1);
    EXPECT_STREQ(buffer, "xyz") << "a short buffer receives nothing";
    length = 0;
    EXPECT_EQ(info.query(nullptr, 1010, 3, -1, nullptr, &length), 0);
    EXPECT_EQ(length, std::strlen("INFO_BOARDNAME") + 1);
    EXPECT_EQ(info.query(nullptr, 1000, 0, -1, buffer, nullptr), -300);
    EXPECT_EQ(info.lastError(), -300);
}

TEST(SystemInformation, DesignIdOfAHardwareAppletFile)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    std::string hap;
    // The directory order is unspecified, so the checks below must hold for whichever design comes
    // first.
    for (auto& entry : std::filesystem::recursive_directory_iterator(quon::testing::sdkDir() / "Hardware Applets"))
        if (entry.path().extension() == ".hap") {
            hap = entry.path().string();
            break;
        }
    ASSERT_FALSE(hap.empty()) << "no simulated designs installed";
    SystemInfo info;
    auto [r, id] = info.ask(1202, 0, -1, 512, hap.c_str());
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(id.empty());
    // Path and id share one buffer; an untouched buffer would come back as the path.
    EXPECT_NE(id, hap);
    std::string upper = hap.substr(0, hap.size() - 4) + ".HAP";
    EXPECT_EQ(info.ask(1202, 0, -1, 512, upper.c_str()).first, -2075) << "the extension test is exact";
    EXPECT_EQ(info.ask(1203, 0, -1, 512, "").first, -2075);
}
