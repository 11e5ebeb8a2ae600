// The applet file path in a caller's buffer: arbitrary bytes in a heap block
// of exactly their size, with a stated size of at most that (the first byte
// picks how much less). The path is read within the stated size only (a
// read beyond the block stops the run), holds no zero byte, and its kind
// follows its extension.
#include "FuzzSupport.h"
#include "api/AppletFileRequest.h"

#include <cstring>
#include <memory>

using namespace quon::runtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 16))
        return 0;
    const uint32_t shortBy = data[0] % 4;
    const size_t length = size - 1;
    auto block = std::make_unique<char[]>(length);
    if (length)
        std::memcpy(block.get(), data + 1, length);
    const uint32_t stated = static_cast<uint32_t>(length >= shortBy ? length - shortBy : 0);

    const AppletFileRequest request = appletFileRequest(length ? block.get() : nullptr, stated);
    const void* end = length ? std::memchr(block.get(), '\0', stated) : nullptr;
    QUON_FUZZ_CHECK((end != nullptr) || (request.path.empty() && request.kind == AppletFileKind::None),
                    "a text without its end within the stated size names no file");
    if (!end)
        return 0;
    QUON_FUZZ_CHECK(request.path.size() < stated, "the path ends within the stated size");
    QUON_FUZZ_CHECK(std::memcmp(request.path.data(), block.get(), request.path.size()) == 0 &&
                        request.path.find('\0') == std::string::npos,
                    "the path is the buffer's text up to its end");
    const size_t dot = request.path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : request.path.substr(dot);
    const AppletFileKind expected = extension == ".so" || extension == ".dll" ? AppletFileKind::Library
                                    : extension == ".hap"                     ? AppletFileKind::Design
                                                                              : AppletFileKind::None;
    QUON_FUZZ_CHECK(request.kind == expected, "the kind follows the extension");
    return 0;
}
