// The libraries' reader of plain files (FileOpen.h's PlainFileInput) against
// the std::ifstream it stands for, on the same file: a script of reads
// (lines, words, characters, seeks, also past the end, and positions) gives
// the same results and states from both. The bytes may be repeated past the
// reader's buffer.
#include "FileOpen.h"
#include "FuzzSupport.h"

#include <fstream>
#include <string>

namespace {

// One step of the script, applied to either stream; its result as text.
std::string step(std::istream& in, uint8_t op)
{
    std::string got;
    switch (op % 6) {
    case 0:
        if (std::getline(in, got))
            return "line:" + got;
        break;
    case 1:
        if (in >> got)
            return "word:" + got;
        break;
    case 2:
        if (const int c = in.get(); c != std::char_traits<char>::eof())
            return "char:" + std::to_string(c);
        break;
    case 3: {
        const auto at = in.tellg();
        return "at:" + std::to_string(static_cast<long long>(at));
    }
    case 4:
        in.clear();
        in.seekg(op / 6 * 97);
        return "seek";
    case 5:
        return "rest:" + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return "fail:" + std::to_string(static_cast<int>(in.rdstate()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t repeats = 1 + data[0] % 48;
    const size_t steps = std::min<size_t>(data[1], size - 2);
    const uint8_t* script = data + 2;
    std::string bytes;
    for (size_t i = 0; i < repeats; ++i)
        bytes.append(reinterpret_cast<const char*>(data + 2 + steps), size - 2 - steps);
    static const quon::fuzz::ScratchFile file(".txt");
    file.write(bytes.data(), bytes.size());
    // A bound of the file's size, or a byte less: read as a file, or refused.
    const bool pastBound = (data[0] & 0x80) && !bytes.empty();
    const quon::templates::platform::ReadBound bound{bytes.size() - (pastBound ? 1 : 0), "a fuzzed file"};
    quon::templates::platform::PlainFileInput plain(file.path(), bound);
    if (pastBound) {
        QUON_FUZZ_CHECK(!plain.is_open() && plain.refusal() == quon::templates::platform::NotPlain::tooLarge,
                        "a file past its bound is refused");
        return 0;
    }
    QUON_FUZZ_CHECK(plain.is_open(), "a plain file opens");
    std::ifstream reference(file.path(), std::ios::binary);
    for (size_t i = 0; i < steps; ++i)
        QUON_FUZZ_CHECK(step(plain, script[i]) == step(reference, script[i]), "the same reads give the same results");
    return 0;
}
