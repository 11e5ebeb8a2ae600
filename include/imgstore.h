/* imgstore: reading and writing image, sequence and AVI files.
 *
 * Every object handed out (sequence, BMP, AVI, image handles, TIFF pixel
 * buffers) keeps the library initialised until its own close or free
 * function releases it. Handles are used by one thread at a time; different
 * handles may be used concurrently. Wide-character names are wchar_t
 * (UTF-32 on Linux) and reach the file system as UTF-8. */
#ifndef QUON_IMGSTORE_H
#define QUON_IMGSTORE_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define IMGSTORE_API __attribute__((visibility("default")))
#else
#define IMGSTORE_API
#endif

typedef struct QuonSequenceFile* SeqRef;   /* freed by IoCloseSeq */
typedef struct QuonAviFile* AviRef;        /* freed by IoCloseAVI */
typedef struct QuonBmpFile* BmpRef;        /* freed by IoCloseBmp */
typedef struct QuonIoImage* IoImageRef;    /* freed by IoFreeImage */
typedef struct QuonAIoImage* AIoImageRef;  /* freed by AIoFreeImage */

/* RGBSequence: order of three-sample pixels in memory. */
enum { IO_RGB_BLUE_FIRST = 0, IO_RGB_RED_FIRST = 1 };

/* Sequence files */
IMGSTORE_API int IoCreateSeq(SeqRef* ref, const char* filename, int width, int height, int bits, int format);
IMGSTORE_API int IoOpenSeq(SeqRef* ref, const char* filename, int* width, int* height, int* bits);
/* Stores picNr with the frame; the file keeps frames in the order written.
 * After a write of the file failed (a thread writes behind the caller) every
 * frame is refused with -1. */
IMGSTORE_API int IoWriteSeqPicture(SeqRef ref, int picNr, const void* buffer);
/* picNr here is the record's position in the file, counting from 0, not a stored picture number. */
IMGSTORE_API int IoReadSeqPicture(SeqRef ref, int picNr, void* buffer);
/* The record after the last one read; *picNr gets its stored picture number, the result its bytes. */
IMGSTORE_API int IoReadNextSeqPicture(SeqRef ref, int* picNr, void* buffer);
IMGSTORE_API int IoGetSeqInfo(SeqRef ref, int* nrOfImages, int* nrOfLostImages);
/* -1 when the file does not hold every frame written (a full disk, the
 * file-size limit, the file removed); its header then counts the whole frames
 * that reached it. */
IMGSTORE_API int IoCloseSeq(SeqRef ref);
/* An 8-bit sequence becomes a gray AVI, a 24-bit one a colour AVI; other
 * depths are refused (-1000000003). */
IMGSTORE_API int IoSeqCreateAvi(SeqRef ref, const char* aviFilename, int startPicNr, int stopPicNr);

/* Raw image files */
/* The bytes of an image, each line rounded up to whole bytes; 0 for an image
 * whose bytes do not fit in an int (no writer takes such an image). */
IMGSTORE_API int IoCalculateBufferSize(int width, int height, int bits);
IMGSTORE_API int IoReadRaw(const char* filename, void** data, int* width, int* height, int* bits);
/* Width and height 1 or more (a file of no pixels is refused, -1000001). */
IMGSTORE_API int IoWriteRaw(const char* filename, const void* data, int width, int height, int bits);
IMGSTORE_API int IoWriteRawW(const wchar_t* filename, const void* data, int width, int height, int bits);
IMGSTORE_API int IoFreeRaw(void* data);

/* BMP files (1, 8 and 24 bits). Pixels in memory, as IoReadBmp hands them
 * out and IoWriteBmp(W) and IoSaveImageExt take them: rows top row first,
 * without padding; 8 bits one byte per pixel; 24 bits blue, green, red (for
 * IoWriteBmp(W); IoSaveImageExt takes red first); 1 bit (width + 7) / 8 bytes
 * per row, the leftmost pixel in bit 0. The writers read exactly
 * IoCalculateBufferSize(width, height, bits) bytes. */
IMGSTORE_API BmpRef IoReadBmp(const char* filename, unsigned char** data, int* width, int* height, int* bits);
IMGSTORE_API int IoCloseBmp(BmpRef ref);
IMGSTORE_API int IoWriteBmp(const char* filename, const void* data, int width, int height, int bits);
IMGSTORE_API int IoWriteBmpW(const wchar_t* filename, const void* data, int width, int height, int bits);

/* TIFF files */
/* The readers return 1 (non-zero) for success and 0 for failure, unlike the other functions; without Ex
 * they hand colour pixels out blue first. */
IMGSTORE_API int IoReadTiff(const char* filename, void** data, int* width, int* height, int* bitPerSample,
                            int* samplePerPixel);
IMGSTORE_API int IoReadTiffW(const wchar_t* filename, void** data, int* width, int* height, int* bitPerSample,
                             int* samplePerPixel);
IMGSTORE_API int IoReadTiffEx(const char* filename, void** data, int* width, int* height, int* bitPerSample,
                              int* samplePerPixel, int RGBSequence);
IMGSTORE_API int IoReadTiffExW(const wchar_t* filename, void** data, int* width, int* height, int* bitPerSample,
                               int* samplePerPixel, int RGBSequence);
IMGSTORE_API int IoFreeTiff(void* data);
/* IoWriteTiff(W) take colour pixels blue first; IoWriteTiffEx with IO_RGB_RED_FIRST takes them red first. */
IMGSTORE_API int IoWriteTiff(const char* filename, const void* data, int width, int height, int bitPerSample,
                             int samplePerPixel);
IMGSTORE_API int IoWriteTiffW(const wchar_t* filename, const void* data, int width, int height, int bitPerSample,
                              int samplePerPixel);
IMGSTORE_API int IoWriteTiffEx(const char* filename, const void* data, int width, int height, int bitPerSample,
                               int samplePerPixel, int RGBSequence);
IMGSTORE_API int IoWriteTiffExW(const wchar_t* filename, const void* data, int width, int height,
                                int bitPerSample, int samplePerPixel, int RGBSequence);
IMGSTORE_API int IoWriteTiffCompression(const char* filename, const void* data, int width, int height,
                                        int bitPerSample, int samplePerPixel, int compression);
IMGSTORE_API int IoWriteTiffCompressionW(const wchar_t* filename, const void* data, int width, int height,
                                         int bitPerSample, int samplePerPixel, int compression);

/* AVI files: 8-bit grey or 24-bit colour (blue, green, red), rows bottom-up */
IMGSTORE_API int IoCreateAVIColor(AviRef* ref, const char* filename, int width, int height, double fps);
IMGSTORE_API int IoCreateAVIColorW(AviRef* ref, const wchar_t* filename, int width, int height, double fps);
IMGSTORE_API int IoCreateAVIGray(AviRef* ref, const char* filename, int width, int height, double fps);
IMGSTORE_API int IoCreateAVIGrayW(AviRef* ref, const wchar_t* filename, int width, int height, double fps);
IMGSTORE_API int IoOpenAVI(AviRef* ref, const char* filename, int* width, int* height, int* bitDepth);
/* Takes the frame top row first and stores it bottom-up. */
IMGSTORE_API int IoWriteAVIPicture(AviRef ref, int picNr, const void* buffer);
/* Hands the frame out as stored: bottom row first. */
IMGSTORE_API int IoReadAVIPicture(AviRef ref, int picNr, void* buffer);
/* -1 when the file does not hold every frame written, or could not be finished. */
IMGSTORE_API int IoCloseAVI(AviRef ref);

/* Image engine: BMP, TIFF or raw chosen by the file name's extension */
IMGSTORE_API int IoImageOpenEx(const char* filename, IoImageRef* ref, int RGBSequence);
IMGSTORE_API int IoImageOpen(const char* filename, IoImageRef* ref);
IMGSTORE_API IoImageRef IoOpenImage(const char* filename);
IMGSTORE_API IoImageRef IoOpenImageExt(const char* filename, void** data, int* width, int* height, int* bits);
IMGSTORE_API int IoSaveImageExt(const char* filename, const void* data, int width, int height, int bits);
IMGSTORE_API int IoFreeImage(IoImageRef ref);
IMGSTORE_API int IoGetWidth(IoImageRef ref);
IMGSTORE_API int IoGetHeight(IoImageRef ref);
IMGSTORE_API int IoGetBitsPerPixel(IoImageRef ref);
IMGSTORE_API int IoGetBitsPerComponent(IoImageRef ref);
IMGSTORE_API int IoGetNrOfComponents(IoImageRef ref);
IMGSTORE_API void* IoImageGetData(IoImageRef ref);
IMGSTORE_API void IoImageSwapRedBlue(IoImageRef ref);
IMGSTORE_API int IoConvert1BitTo8BitData(IoImageRef ref);

IMGSTORE_API AIoImageRef AIoOpenImage(const char* filename, int bits, int components,
                                      unsigned char trans1Bit8BitData);
IMGSTORE_API int AIoFreeImage(AIoImageRef ref);
IMGSTORE_API int AIoGetWidth(AIoImageRef ref);
IMGSTORE_API int AIoGetHeight(AIoImageRef ref);
IMGSTORE_API int AIoGetBitsPerPixel(AIoImageRef ref);
IMGSTORE_API int AIoGetBitsPerComponent(AIoImageRef ref);
IMGSTORE_API int AIoGetNrOfComponents(AIoImageRef ref);
IMGSTORE_API void* AIoGetImageData(AIoImageRef ref);

/* Kept for older applications; does nothing and returns 0. */
IMGSTORE_API int IoGetPictureInfo(void);

#ifdef __cplusplus
}
#endif

#endif
