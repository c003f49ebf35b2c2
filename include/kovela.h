/* kovela: one in-memory raster record, pixel and geometric operations on it,
 * and image file storage (BMP, GIF, JBIG2, JPEG, PNG, PBM/PGM/PPM, TIFF).
 *
 * Pixels are 8-bit channels: 1 (gray), 3 (blue, green, red) or 4 (blue, green,
 * red, alpha), rows top-down, each row `step` bytes. Wide text is UTF-16. */
#ifndef KOVELA_H
#define KOVELA_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(KOVELA_BUILD)
#define KP_API __attribute__((visibility("default")))
#else
#define KP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- records */

typedef struct KpImage {
    int32_t s;     /* size of this record in bytes (64) */
    int32_t cns;   /* channels per pixel */
    int32_t w;     /* width in pixels */
    int32_t h;     /* height in pixels */
    int32_t xd;    /* horizontal resolution, dots per inch */
    int32_t yd;    /* vertical resolution, dots per inch */
    int32_t bpp;   /* bits per pixel: cns * 8, or the loaded file's bit depth */
    int32_t n;     /* page count of the file it was loaded from */
    int32_t step;  /* bytes from one row to the next */
    uint8_t *data; /* pixel buffer, top row first */
    int32_t q;     /* JPEG quality used by the writers */
    int32_t f;     /* 1: the record owns data */
    int32_t size;  /* step * h */
} KpImage;

/* The leading fields of KpImage, s through data, with the same layout. */
typedef struct KpImageInfo {
    int32_t s;
    int32_t cns;
    int32_t w;
    int32_t h;
    int32_t xd;
    int32_t yd;
    int32_t bpp;
    int32_t n;
    int32_t step;
    uint8_t *data;
} KpImageInfo;

/* ----------------------------------------------------------- status codes */

enum {
    KP_OK = 0,
    KP_STS_BACKTRACE = -1,        /* trace notice, not a failure */
    KP_STS_ERROR = -2,
    KP_STS_INTERNAL = -3,
    KP_STS_NO_MEM = -4,
    KP_STS_BAD_ARG = -5,
    KP_STS_NO_CONV = -7,
    KP_STS_AUTO_TRACE = -8,       /* trace notice, not a failure */
    KP_STS_BAD_IMAGE_PARAM = -10, /* no text of its own */
    KP_STS_BAD_STEP = -13,
    KP_STS_BAD_NUM_CHANNELS = -15,
    KP_STS_BAD_DEPTH = -17,
    KP_STS_NULL_PTR = -27,
    KP_STS_BAD_SIZE = -201,
    KP_STS_DIV_BY_ZERO = -202,
    KP_STS_INPLACE_NOT_SUPPORTED = -203,
    KP_STS_OBJECT_NOT_FOUND = -204,
    KP_STS_UNMATCHED_FORMATS = -205,
    KP_STS_BAD_FLAG = -206,
    KP_STS_BAD_POINT = -207,
    KP_STS_BAD_MASK = -208,
    KP_STS_UNMATCHED_SIZES = -209,
    KP_STS_UNSUPPORTED_FORMAT = -210,
    KP_STS_OUT_OF_RANGE = -211,
    KP_STS_PARSE_ERROR = -212,
    KP_STS_NOT_IMPLEMENTED = -213,
    KP_STS_BAD_MEM_BLOCK = -214
};

/* Error modes of a thread: every value other than 2 behaves like 0. */
enum { KP_ERRMODE_DEFAULT = 0, KP_ERRMODE_SILENT = 2 };

/* ------------------------------------------------------------- callbacks */

/* Returns a block of at least size bytes, or NULL. */
typedef void *(*KpAllocFunc)(uint64_t size, void *userData);
/* Returns 0 or more on success, a negative status on failure. */
typedef int32_t (*KpFreeFunc)(void *block, void *userData);
/* A non-zero result ends the process with exit status -|result|. */
typedef int32_t (*KpErrorHandler)(int32_t status, const char16_t *routine,
                                  const char16_t *message, const char16_t *file,
                                  int32_t line, void *userData);

/* ------------------------------------------------- image record, memory */

KP_API void kp_SetMemoryManager(KpAllocFunc allocFunc, KpFreeFunc freeFunc, void *userData);
KP_API void *kp_Alloc(uint64_t size);
KP_API void kp_Free_(void *block);

KP_API KpImage *kp_CreateImage(int32_t w, int32_t h, int32_t cns);
KP_API KpImage *kp_CreateImage2(const KpImage *templ, int32_t cns);
KP_API KpImage *kp_AttachImageData(int32_t w, int32_t h, int32_t cns, int32_t step, void *data);
KP_API KpImage *kp_CloneImage(const KpImage *src);
KP_API void kp_ReleaseImage(KpImage **image);

KP_API int32_t kp_GetInfo(const KpImage *image, KpImageInfo *info);
KP_API int32_t kp_SetDpi(KpImage *image, int32_t xd, int32_t yd);
KP_API int32_t kp_SetJpegQuality(KpImage *image, int32_t q);
KP_API void kp_ReduceHeight(KpImage *image, int32_t h);
KP_API int32_t kp_DumpInfo(const KpImage *image, char16_t *buffer, int32_t count);
KP_API int32_t kp_GetVersion(char16_t *buffer, int32_t len);

/* ---------------------------------------------------------- error state */

KP_API KpErrorHandler kp_RedirectError(KpErrorHandler handler, void *userData, void **prevUserData);
KP_API int32_t kp_GetErrMode(void);
KP_API int32_t kp_SetErrMode(int32_t mode);
KP_API void kp_Error(int32_t status, const char16_t *routine, const char16_t *message,
                     const char16_t *file, int32_t line);

/* ------------------------------------------------------ pixel operations */

/* -- block transfer, inversion, alpha blending (ops/kp_bitblt) */

/* -- colour conversion and tone (ops/kp_color) */

/* -- copy, tiling, flip, split, merge, lookup tables, fills (ops/kp_copy) */

/* dst = src, or only the pixels whose mask byte is not 0 (1-channel mask of
 * the source's size). */
KP_API void kp_Copy(const KpImage *src, KpImage *dst, const KpImage *mask);
/* Tiles src over dst from its top-left pixel; the last tiles are cut. */
KP_API void kp_Repeat(const KpImage *src, KpImage *dst);
/* Tiles src over the rectangle of dst; the origin is moved into dst, then the
 * size is cut at its far edges. */
KP_API void kp_RepeatRect(const KpImage *src, KpImage *dst, int32_t x, int32_t y, int32_t w,
                          int32_t h);
/* mode 0: top row to bottom; > 0: left to right; < 0: both (a half turn).
 * A NULL dst flips src in place. */
KP_API void kp_Flip(const KpImage *src, KpImage *dst, int32_t mode);
/* Channels into 1-channel planes: all planes, or one plane, whose argument
 * position k takes channel k (0 blue, 1 green, 2 red, 3 alpha). */
KP_API void kp_Split(const KpImage *src, KpImage *p0, KpImage *p1, KpImage *p2, KpImage *p3);
/* 1-channel planes into the channels of dst, as kp_Split takes them apart. */
KP_API void kp_Merge(const KpImage *p0, const KpImage *p1, const KpImage *p2, const KpImage *p3,
                     KpImage *dst);
/* dst = table applied to every byte of src: lutCns 1, one 256-byte table for
 * every channel; lutCns = cns, 256 * cns bytes, channel c of value v at
 * table[v * cns + c]. src and dst may be the same record. */
KP_API void kp_LUT(const KpImage *src, KpImage *dst, const uint8_t *table, int32_t lutCns);
/* colour: red bits 0-7, green 8-15, blue 16-23, alpha 24-31. A 1-channel
 * image takes green without a mask and blue with one. */
KP_API void kp_Fill(KpImage *img, int32_t colour, const KpImage *mask);
/* kp_Fill on a rectangle clipped as in kp_RepeatRect; a mask covers the
 * clipped rectangle. */
KP_API void kp_FillRect(KpImage *img, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h,
                        const KpImage *mask);
/* Clears all step * h bytes of the buffer, row padding included. */
KP_API void kp_SetZero(KpImage *img);

/* -- threshold (ops/kp_threshold) */

/* 1-channel images: byte v of src becomes, for v <= t (never when t < 0) and
 * for v > t, by type & 7: 0, 5, 6, 7 two-level: 0 / maxval; 1 inverted:
 * maxval / 0; 2 truncation: v / t; 3 to zero: 0 / v; 4 inverted to zero:
 * v / 0. maxval and t count as their low 8 bits. dst may be src; a NULL dst
 * does nothing. */
KP_API void kp_Threshold(const KpImage *src, KpImage *dst, int32_t t, int32_t maxval,
                         int32_t type);

/* ------------------------------------------------- geometric operations */

/* -- resize (ops/kp_resize) */

/* -- window copy, quarter turns, quadrangle sampling, rotation (ops/kp_samplers) */

/* --------------------------------------------------------------- storage */

/* -- streams and options */

/* -- load, save, header query, transcoding (storage/kp_file_storage) */

/* -- codec plug-ins */

/* -- device-independent bitmaps (formats, BMP) */

/* ----------------------------------------------------- multi-page TIFF */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVELA_H */
