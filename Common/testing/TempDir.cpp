/*
 * Makes uniquely named folders, fills them with files and removes them with the object that owns
 * them; it also looks up folders that the environment names. Ownership is the flag owner_: a move
 * passes it on, and a folder inherited from a parent process is used without it. programTempDir()
 * hands its folder to processes started later through an environment variable, so the process that
 * made it is the one that removes it.
 */
#include "TempDir.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace quon::testing {

namespace {

std::filesystem::path freshFolderBelow(const std::filesystem::path& parent)
{
    // mkdtemp() writes the chosen name over the X's in place, so pattern is the finished path
    // afterwards.
    std::string pattern = (parent / "quon-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed below " + parent.string());
    return pattern;
}

}  // namespace

TempDir::TempDir() : path_(freshFolderBelow(std::filesystem::temp_directory_path())) {}

TempDir::TempDir(std::filesystem::path existing, bool owner) : path_(std::move(existing)), owner_(owner) {}

TempDir TempDir::below(const std::filesystem::path& parent) { return TempDir(freshFolderBelow(parent), true); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), owner_(other.owner_)
{
    other.owner_ = false;
}

TempDir::~TempDir()
{
    if (!owner_)
        return;
    // With an error code a failed removal does not throw, which in a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

const TempDir& programTempDir(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<TempDir>> folders;
    std::lock_guard<std::mutex> guard(mutex);
    auto& folder = folders[name];
    if (!folder) {
        const std::string variable = "QUON_TEST_PROGRAM_TMP_" + name;
        const char* inherited = std::getenv(variable.c_str());
        std::error_code ec;
        // An inherited name whose folder is gone counts as none: a new folder is made and the
        // variable overwritten.
        if (inherited && std::filesystem::is_directory(inherited, ec)) {
            folder = std::make_unique<TempDir>(inherited, false);
        } else {
            folder = std::make_unique<TempDir>();
            setenv(variable.c_str(), folder->str().c_str(), 1);
        }
    }
    return *folder;
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const
{
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::filesystem::path TempDir::sized(const std::string& relative, uint64_t size) const
{
    const auto p = write(relative, "");
    std::filesystem::resize_file(p, size);
    return p;
}

std::string TempDir::contentsOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path programRuntimeDir()
{
    const char* d = std::getenv(programRuntimeDirVariable);
    // An empty value counts as unset, since it would give an empty path.
    if (!d || !*d)
        throw std::runtime_error(std::string(programRuntimeDirVariable) + " is not set (run the tests through ctest)");
    return d;
}

std::filesystem::path sdkDir()
{
    const char* d = std::getenv("QUON_SDK_DIR");
    if (!d)
        throw std::runtime_error("QUON_SDK_DIR is not set (run the tests through ctest)");
    return d;
}

}  // namespace quon::testing
