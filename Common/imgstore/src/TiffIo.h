#pragma once
// TIFF reading and writing over libtiff (classic TIFF, one strip per file
// when writing).
#include <cstdint>
#include <string>
#include <tiffio.h>

namespace quon::imgstore {

// Opens for reading without memory mapping, so that uncompressed strips are
// read straight into the caller's buffer. Null when it cannot, with why in
// failure, in the words of a record ("Failed to open tiff file for reading:
// the file is not there (...)").
TIFF* openTiffForReading(const char* path, std::string& failure);
// A new file (an existing one is emptied) with the TIFF header; null when it
// cannot be created or its header not written (the file is then removed),
// with the errno in `error`. Close it with closeTiffForWriting only.
TIFF* openTiffForWriting(const char* path, int& error);
// Closes a handle of openTiffForWriting; the errno of the first write, seek
// or close of the file that failed, 0 when none did.
int closeTiffForWriting(TIFF* tif);

// Reads the first image into a new malloc'ed buffer (released by IoFreeTiff,
// which also gives back the library use the buffer carries). Closes the
// handle on success; on failure the caller closes it.
int32_t ReadTiff(TIFF* tif, void** data, int* width, int* height, int* bitPerSample, int* samplePerPixel,
                 int RGBSequence);

// Writes one image as a single strip; always closes the handle.
int32_t WriteTiff(TIFF* tif, const void* data, int width, int height, int bitPerSample, int samplePerPixel,
                  int compression, int RGBSequence);

}  // namespace quon::imgstore
