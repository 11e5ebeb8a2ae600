// The sequence writer's ring buffers: a filled buffer keeps about the bytes
// asked for resident, whatever huge pages back it. A buffer just over a
// multiple of 2 MiB must not take the next whole huge page; one just under
// lies wholly in huge pages.
#include "AddressSanitizer.h"
#include "WriteBuffer.h"

#include <cstring>
#include <fstream>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using quon::imgstore::WriteBuffer;

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// Anonymous memory resident in this process, in bytes.
size_t residentAnonymousBytes()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string key;
    size_t kib = 0;
    while (rollup >> key) {
        if (key == "Anonymous:" && rollup >> kib)
            return kib << 10;
        rollup.ignore(4096, '\n');
    }
    ADD_FAILURE() << "no Anonymous line in /proc/self/smaps_rollup";
    return 0;
}

// Anonymous huge pages of the mapping that holds `address`, in bytes.
size_t hugePagesAt(const void* address)
{
    const auto where = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2 && line.find(':') > line.find(' ')) {
            inside = low <= where && where < high;
            continue;
        }
        std::istringstream fields(line);
        std::string key;
        size_t kib = 0;
        if (inside && fields >> key >> kib && key == "AnonHugePages:")
            return kib << 10;
    }
    return 0;
}

size_t roundToPages(size_t bytes)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

TEST(WriteBuffer, FilledBuffersKeepAboutTheirSizeResident)
{
    // As many buffers as a writer's ring; sizes on, just over and between
    // multiples of 2 MiB, and one below (from the heap).
    constexpr size_t kBuffers = 8;
    const size_t sizes[] = {1 * kMiB,  2 * kMiB,        2 * kMiB + 4096, 2 * kMiB + 1,
                            3 * kMiB,  4'000'000,       4 * kMiB,        4 * kMiB + 4096};
    for (const size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        const size_t before = residentAnonymousBytes();
        {
            std::vector<WriteBuffer> ring(kBuffers);
            for (auto& buffer : ring) {
                ASSERT_TRUE(buffer.allocate(bytes));
                std::memset(buffer.data(), 0x5a, bytes);
            }
            const size_t grown = residentAnonymousBytes() - before;
            // Page tables are not anonymous memory; the sanitizer's shadow
            // of a heap block is an eighth of it.
            const size_t slack = 256 << 10;
            const size_t shadow = QUON_ADDRESS_SANITIZER ? kBuffers * (bytes / 8 + 4096) : 0;
            // A buffer may round up to whole huge pages by an eighth of them.
            EXPECT_LE(grown, kBuffers * roundToPages(bytes / 7 * 8) + shadow + slack)
                << "resident " << (grown >> 10) << " KiB for " << kBuffers << " buffers of " << (bytes >> 10)
                << " KiB";
            EXPECT_GE(grown + slack, kBuffers * bytes);
        }
        // Mapped buffers go back to the system at once (the heap and the
        // sanitizer's quarantine may keep smaller blocks).
        if (!QUON_ADDRESS_SANITIZER && bytes >= 2 * kMiB) {
            EXPECT_LE(residentAnonymousBytes(), before + (256 << 10));
        }
    }
}

TEST(WriteBuffer, RefusesAnEmptyBufferAndReusesOne)
{
    WriteBuffer buffer;
    EXPECT_FALSE(buffer.allocate(0));
    EXPECT_EQ(buffer.data(), nullptr);
    for (const size_t bytes : {3 * kMiB, size_t(4096), 2 * kMiB + 4096}) {
        ASSERT_TRUE(buffer.allocate(bytes));
        ASSERT_NE(buffer.data(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 4096, 0u);
        std::memset(buffer.data(), 1, bytes);
    }
}

TEST(WriteBuffer, ABufferJustUnderWholeHugePagesLiesInThem)
{
    if (QUON_ADDRESS_SANITIZER)
        GTEST_SKIP() << "buffers come from the heap under the sanitizer";
    // The sequence writer's buffer size: 4,000,000 bytes in two huge pages,
    // not one and 1.8 MiB of small pages.
    constexpr size_t kBytes = 4'000'000;
    WriteBuffer buffer;
    ASSERT_TRUE(buffer.allocate(kBytes));
    std::memset(buffer.data(), 0x5a, kBytes);
    const size_t huge = hugePagesAt(buffer.data());
    if (huge == 0)
        GTEST_SKIP() << "the kernel gave this buffer no huge pages";
    EXPECT_EQ(huge, 4 * kMiB);
}
