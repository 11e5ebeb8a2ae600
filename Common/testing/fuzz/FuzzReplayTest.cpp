// Runs a fuzz harness over its seeds and its regression inputs in the normal
// builds: the harness stays compiled, and every finding once fixed stays fixed.
#include "FuzzSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

namespace {

// Takes the files lying directly in the folders of a colon-separated list; with the variable unset
// the result is empty.
std::vector<std::filesystem::path> inputFiles()
{
    std::vector<std::filesystem::path> files;
    const char* dirs = std::getenv("QUON_FUZZ_INPUTS");
    std::stringstream list(dirs ? dirs : "");
    std::string dir;
    while (std::getline(list, dir, ':')) {
        // An entry without a folder is passed over, so a harness that has only generated seeds
        // still runs.
        if (dir.empty() || !std::filesystem::is_directory(dir))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    }
    // A directory is listed in no fixed order; sorting makes each replay take the files in the
    // same one.
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::string& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

TEST(FuzzReplay, SeedsAndRegressionInputsRunClean)
{
    const auto files = inputFiles();
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        replay(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // The weak function has a null address when no generator is linked, so it must be tested
    // before the call.
    if (quonFuzzSeeds)
        for (const std::string& seed : quonFuzzSeeds())
            replay(seed);
    // Without this, a wrong folder list would pass having replayed nothing.
    EXPECT_TRUE(!files.empty() || quonFuzzSeeds) << "no inputs to replay";
}

TEST(FuzzReplay, EmptyAndTinyInputsRunClean)
{
    replay("");
    for (int c = 0; c < 256; ++c)
        replay(std::string(1, static_cast<char>(c)));
}
