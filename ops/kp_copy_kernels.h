// Row kernels of the copy, flip, split, merge, lookup-table, fill and
// threshold operations (row kernel conventions: kp_ops.h).
//
// The kernels with a vector form come in sets: the reference set is the plain
// definition of each kernel; the vector set, where the processor has one, must
// give the same bytes and is held to the reference by randomised tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovela::ops {

// dst pixel x = src pixel x where mask byte x is not 0.
using MaskedCopyKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                                  ptrdiff_t dstStep, int32_t width, int32_t rows,
                                  const uint8_t *mask, ptrdiff_t maskStep);

// dst pixel j = src pixel width - 1 - j. Both pixels of a swapped pair are
// read before either is written, so src and dst may be the same row.
using MirrorKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                              ptrdiff_t dstStep, int32_t width, int32_t rows);

// The half turn of a whole image in place: pixel (x, y) changes place with
// pixel (width - 1 - x, rows - 1 - y).
using HalfTurnKernel = void (*)(uint8_t *data, ptrdiff_t step, int32_t width, int32_t rows);

// Byte c of each src pixel into planes[c]; all planes share planeStep.
using SplitKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *const *planes,
                             ptrdiff_t planeStep, int32_t width, int32_t rows);

// planes[c] into byte c of each dst pixel; all planes share planeStep.
using MergeKernel = void (*)(const uint8_t *const *planes, ptrdiff_t planeStep, uint8_t *dst,
                             ptrdiff_t dstStep, int32_t width, int32_t rows);

// Extract: plane byte x = byte `channel` of image pixel x (src is the image).
// Insert: byte `channel` of image pixel x = plane byte x, the pixel's other
// bytes kept (src is the plane, dst the image). 0 <= channel < pixelStep.
using ChannelKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                               ptrdiff_t dstStep, int32_t width, int32_t rows, int32_t pixelStep,
                               int32_t channel);

// d = table applied to s; reads each byte before writing the byte at the same
// place, so it works in place. ApplyLut8's width is in bytes, the per-channel
// kernels' in pixels.
using LutKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                           int32_t width, int32_t rows, const uint8_t *table);

struct CopyKernels {
    const char *name;
    MaskedCopyKernel copyMasked8, copyMasked24, copyMasked32;
    MirrorKernel mirrorRows8, mirrorRows24, mirrorRows32;
    HalfTurnKernel halfTurn8, halfTurn24, halfTurn32;  // each row mirrored, then rows flipped
    SplitKernel splitBgr, splitBgra;                   // three and four planes
    ChannelKernel extractChannel;
    MergeKernel mergeBgr, mergeBgra;
    ChannelKernel insertChannel;
    LutKernel applyLut8;  // d[i] = table[s[i]]
};

// The plain definitions; also what runs on processors without a vector set.
const CopyKernels &ReferenceCopyKernels();

// Every vector set this processor can run, best first, then NULL: AVX2, and
// AVX2 with the AVX-512 VBMI table lookup.
const CopyKernels *const *VectorCopyKernelSets();

// The set the operations use: the best vector set, else the reference.
const CopyKernels &ActiveCopyKernels();

// A hint that the cache line holding p is read soon; no effect on results.
inline void Prefetch(const void *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Kernels with one form.

// Whether the bytes that two row walks (rowBytes per row) touch are apart.
bool RowRangesApart(const uint8_t *a, ptrdiff_t aStep, const uint8_t *b, ptrdiff_t bStep,
                    int64_t rowBytes, int32_t rows);

// rowBytes per row, one block copy per row, four rows per pass. Safe for any
// overlap: a copy of every row onto itself does nothing.
void CopyRows(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
              int64_t rowBytes, int32_t rows);

// dst row i = src row rows - 1 - i over rowBytes per row; both rows of a
// swapped pair are read before either is written, so it works in place.
void FlipRowsVertical(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int64_t rowBytes, int32_t rows);
// Its byte-by-byte definition, for the tests.
void FlipRowsVerticalReference(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                               ptrdiff_t dstStep, int64_t rowBytes, int32_t rows);

// Per-channel tables of 256 * N bytes, channel c of value v at table[v * N + c].
void ApplyLut16(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                int32_t width, int32_t rows, const uint8_t *table);
void ApplyLut24(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                int32_t width, int32_t rows, const uint8_t *table);
void ApplyLut32(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                int32_t width, int32_t rows, const uint8_t *table);

// Unmasked fills of `pixel` (cns bytes, cns 1, 3 or 4) over width pixels of
// every row: a byte fill per row for 1 channel; for 3 and 4 channels row 0 is
// written and each further row copied from the row above.
void FillRows(uint8_t *dst, ptrdiff_t dstStep, int32_t width, int32_t rows, int32_t cns,
              const uint8_t *pixel);

// `pixel` (cns bytes, cns 1, 3 or 4) into every pixel whose mask byte is not 0.
void FillMaskedRows(uint8_t *dst, ptrdiff_t dstStep, int32_t width, int32_t rows, int32_t cns,
                    const uint8_t *pixel, const uint8_t *mask, ptrdiff_t maskStep);

}  // namespace kovela::ops
