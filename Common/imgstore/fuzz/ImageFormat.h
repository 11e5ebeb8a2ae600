#pragma once
// The file format one build of the image-file harness reads (chosen by a
// compile definition), with the file name ending its reader expects.
namespace quon::fuzz {

#if defined(QUON_FUZZ_FORMAT_RAW)
constexpr const char* imageSuffix = ".raw";
#elif defined(QUON_FUZZ_FORMAT_BMP)
constexpr const char* imageSuffix = ".bmp";
#elif defined(QUON_FUZZ_FORMAT_TIFF)
constexpr const char* imageSuffix = ".tif";
#elif defined(QUON_FUZZ_FORMAT_SEQ)
constexpr const char* imageSuffix = ".seq";
#elif defined(QUON_FUZZ_FORMAT_AVI)
constexpr const char* imageSuffix = ".avi";
#else
#error "define one QUON_FUZZ_FORMAT_..."
#endif

}  // namespace quon::fuzz
