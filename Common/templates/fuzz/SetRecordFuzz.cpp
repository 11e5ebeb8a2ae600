// The record of a set's unfinished save (FileSetRecord.h), read from a file
// beside the user's files that anyone with the folder's rights may change:
// any bytes are a record or none, never a crash; a record read back writes
// the same text again.
#include "FileSetRecord.h"
#include "FuzzSupport.h"

#include <string_view>

using namespace quon::templates::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = decodeSetRecord(text);
    if (!record)
        return 0;
    QUON_FUZZ_CHECK(!record->copies.empty() && !record->files.empty(), "a record without copies or files");
    QUON_FUZZ_CHECK(encodeSetRecord(*record) == text, "a record that does not write back as read");
    (void)isSetRecordName(text);
    return 0;
}
