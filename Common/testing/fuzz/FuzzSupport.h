#pragma once
// Shared by the fuzz harnesses: the libFuzzer entry, a scratch file for
// readers that only take a path, and a check for properties beyond "no crash".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Binary seeds made in code (a harness folder's GENERATOR source defines it;
// weak so that the replay test can tell whether there is one).
__attribute__((weak)) std::vector<std::string> quonFuzzSeeds();

namespace quon::fuzz {

// Stops the run so that the fuzzer keeps the input as a finding.
#define QUON_FUZZ_CHECK(condition, what)                                                   \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "fuzz property broken at %s:%d: %s\n", __FILE__, __LINE__, \
                         what);                                                            \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// A file of this process in the temporary folder, rewritten per input and
// removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(const char* suffix)
    {
        // In memory where there is such a folder: writers that sync their
        // files would otherwise wait for the disk on every input.
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = tmp && *tmp ? tmp : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path_ = dir + "/quon-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + suffix;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }
    void write(const void* data, size_t size) const
    {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f) {
            std::perror(path_.c_str());
            std::abort();
        }
        if (size && std::fwrite(data, 1, size, f) != size) {
            std::perror(path_.c_str());
            std::abort();
        }
        std::fclose(f);
    }
    std::string read() const
    {
        std::string out;
        if (std::FILE* f = std::fopen(path_.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }
    void remove() const { std::remove(path_.c_str()); }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    std::string path_;
};

}  // namespace quon::fuzz
