// Row kernels of the block transfer, inversion and alpha blending (row kernel
// conventions: kp_ops.h).
//
// The reference set is the plain definition of each kernel: rows top to
// bottom, bytes (or pixels) left to right, each byte read just before the
// byte at its place is written. A vector set gives the same bytes, also when
// source and destination rows overlap within one image, and is held to the
// reference by randomised tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kp_copy_kernels.h"

namespace kovela::ops {

// Byte-wise raster operations over `bytes` bytes of each row: dst = dst AND
// src, OR, XOR, or dst = NOT src.
using ByteRowsKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                                ptrdiff_t dstStep, int64_t bytes, int32_t rows);

// The copy between channel counts, width in pixels: d[0] = s[0], d[1] = s[k],
// d[2] = s[2k] (k 0 for a gray source, else 1); a 4-byte destination's byte
// 3 is kept.
using ColourCopyKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                                  ptrdiff_t dstStep, int32_t width, int32_t rows, int32_t k,
                                  int32_t srcPixelStep, int32_t dstPixelStep);

// Constant-weight blend of every byte (width in bytes), weight 0-254: the
// formula below 1024 bytes in all, the two tables from 1024 on.
using BlendBytesKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                                  ptrdiff_t dstStep, int64_t bytes, int32_t rows, int32_t weight);

// Pixel blends onto bytes 0-2 of dstPixelStep-byte destination pixels (width
// in pixels). Gray onto colour: one gray byte a pixel, constant weight 0-254,
// formula below 1024 pixels, tables from 1024 on. BGRA scaled: 4-byte source
// pixels, weight (s[3] * a8) >> 8 with a8 0-255. BGRA per pixel: weight s[3]
// (the extra argument is ignored).
using BlendPixelsKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                                   ptrdiff_t dstStep, int32_t width, int32_t rows,
                                   int32_t dstPixelStep, int32_t weight);

struct BitBltKernels {
    const char *name;
    ByteRowsKernel blitAndRows, blitOrRows, blitXorRows;
    ByteRowsKernel blitNotRows;  // also kp_Not's InvertRows
    ColourCopyKernel blitCopyToColourRows;
    BlendBytesKernel blendRows;
    BlendPixelsKernel blendGrayOntoColour, blendBgraScaled, blendBgraPerPixel;
};

// The plain definitions; also what runs on processors without a vector set.
const BitBltKernels &ReferenceBitBltKernels();

// Every vector set this processor can run, best first, then NULL.
const BitBltKernels *const *VectorBitBltKernelSets();

// The set the operations use: the best vector set, else the reference.
const BitBltKernels &ActiveBitBltKernels();

// Raster operation 4 between equal channel counts: one block copy a row (a
// move, as records over one buffer may overlap).
inline void BlitCopyRows(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                         int64_t bytes, int32_t rows) {
    CopyRows(src, srcStep, dst, dstStep, bytes, rows);
}

// Whether a forward pass over a row that reads all of `bytes` from src
// before writing them to dst, chunk by chunk, gives the byte-by-byte result:
// the rows are apart, or the destination starts at or before the source.
inline bool ForwardChunksSafe(const uint8_t *src, const uint8_t *dst, int64_t bytes) {
    return dst <= src || dst >= src + bytes;
}

// The blend formula: old + (((s - old) * weight) >> 8), arithmetic shift.
inline uint8_t BlendFormula(uint8_t s, uint8_t old, int32_t weight) {
    return static_cast<uint8_t>(old + (((s - old) * weight) >> 8));
}

// Size of a constant-weight blend from which the tables replace the formula.
constexpr int64_t kBlendTableThreshold = 1024;

}  // namespace kovela::ops
