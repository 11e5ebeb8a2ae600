/*
 * Collects source files by walking three fixed folders of the tree, and reads a file whole, so
 * that a test can scan the text.
 */
#include "LibrarySources.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace quon::testing {

std::vector<fs::path> librarySources(const fs::path& sourceDir, const std::string& exempt)
{
    std::vector<fs::path> files;
    for (const char* top : {"Runtime", "Common", "sim"}) {
        for (auto it = fs::recursive_directory_iterator(sourceDir / top); it != fs::recursive_directory_iterator();
             ++it) {
            const std::string name = it->path().filename().string();
            if (it->is_directory() && (name == "tests" || name == "fuzz" || name == "testing")) {
                // Must come before the loop's increment, which would otherwise enter the folder.
                it.disable_recursion_pending();
                continue;
            }
            const std::string ext = it->path().extension().string();
            // Only the file name is compared, so a file called `exempt` is left out in whichever
            // folder it lies.
            if (it->is_regular_file() && (ext == ".cpp" || ext == ".h") && name != exempt)
                files.push_back(it->path());
        }
    }
    return files;
}

std::string contentsOf(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quon::testing
