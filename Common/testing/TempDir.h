#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace quon::testing {

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    // An existing folder, removed at the end only when owner is true.
    TempDir(std::filesystem::path existing, bool owner);
    // A fresh folder below parent rather than below TMPDIR.
    static TempDir below(const std::filesystem::path& parent);
    TempDir(TempDir&& other) noexcept;
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes a file below the folder (creating parent folders) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;
    // A file of `size` bytes below the folder, made at once whatever its size (sparse).
    std::filesystem::path sized(const std::string& relative, uint64_t size) const;
    // What a file holds ("" when it does not read).
    static std::string contentsOf(const std::filesystem::path& file);

private:
    std::filesystem::path path_;
    bool owner_ = true;
};

// A folder of one test program's processes, by name (letters, digits, '_'):
// made by the first process of the program that asks, removed when that
// process ends; the processes it starts get the same folder, since a test may
// kill them and a folder of their own would stay behind.
const TempDir& programTempDir(const std::string& name);

// Names the runtime folder a test program makes for itself (TestMain.cpp) in
// the environment of the program and the processes it starts.
inline constexpr const char* programRuntimeDirVariable = "QUON_TEST_OWN_RUNTIME_DIR";

// That folder. Files that the program's processes share (a simulated board
// file) go there: no other test program nor a concurrent run of the suite
// sees them, and they go with the folder.
std::filesystem::path programRuntimeDir();

// The installation tree of this build (build/sdk).
std::filesystem::path sdkDir();

}  // namespace quon::testing
