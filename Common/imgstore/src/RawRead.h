#pragma once
// The reader of raw image files behind IoReadRaw and the image engine, which
// records nothing itself: its caller writes the one record of a failure.
#include <cstdint>
#include <string>

namespace quon::imgstore {

// 0 with the pixels (malloc'd) and their geometry, or the export's code with
// the record's words in `failure`.
int32_t readRawFile(const char* filename, void** data, int* width, int* height, int* bits, std::string& failure);

}  // namespace quon::imgstore
