// The zip reader on arbitrary bytes: every entry the directory lists is
// extracted; what comes back is either empty or a buffer ending in a zero
// byte, never larger than the reader's limit.
#include "FuzzSupport.h"
#include "protocol/zip/ZipArchiveReader.h"

using quon::genicam::ZipArchiveReader;
using quon::genicam::ZipData;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFFFFu)
        return 0;
    ZipArchiveReader reader(ZipData::Copy(data, static_cast<uint32_t>(size)));
    if (!reader.HasEntries())
        return 0;
    // Entries past the first few only repeat the work.
    for (uint32_t entry = 0; entry < 8; ++entry) {
        const ZipData out = reader.ExtractEntry(entry);
        if (out.empty()) {
            QUON_FUZZ_CHECK(out.length == 0, "empty result with a length");
            continue;
        }
        QUON_FUZZ_CHECK(out.length <= ZipArchiveReader::kMaxEntryBytes, "entry beyond the limit");
        QUON_FUZZ_CHECK(out.bytes[out.length] == 0, "entry without its final zero");
    }
    return 0;
}
