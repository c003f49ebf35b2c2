// Row kernels of the colour conversions (row kernel conventions: kp_ops.h).
//
// Colour pixels are 3 bytes, or 4 with byte 3 as alpha. The blue index bi
// (0 or 2) says where blue is: blue at byte bi, green at byte 1, red at byte
// bi ^ 2 of the colour side. Pixels of the other spaces are 3 bytes in a fixed
// order (Y Cr Cb, H S V, L a b, X Y Z, L u v, H L S); CMYK pixels 4 bytes.
// A kernel that writes 4-byte colour from a source without alpha writes 0
// into byte 3. Every kernel reads a whole pixel (the float ones a whole block
// of pixels) before writing it, so source and destination may be the same
// rows; other overlaps give unspecified bytes.
//
// Like the copy kernels they come in sets: the reference set is the plain
// definition; a vector set gives the same bytes and is held to it by tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovela::ops {

// One shape for every conversion kernel. pixelStep is the colour side's
// pixel step (3 or 4): the source's for kernels that read colour, the
// destination's for kernels that write it; kernels with fixed steps ignore it,
// as kernels without a colour order ignore bi.
using ColorKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                             int32_t width, int32_t rows, int32_t pixelStep, int32_t bi);

struct ColorKernels {
    const char *name;
    ColorKernel bgrToBgra;       // 3 -> 4 bytes: (s[bi], s[1], s[bi ^ 2], 0)
    ColorKernel toBgr24;         // 3 or 4 -> 3 bytes: (s[bi], s[1], s[bi ^ 2])
    ColorKernel swapRedBlue32;   // 4 -> 4 bytes: (s[2], s[1], s[0], s[3])
    ColorKernel grayToBgr;       // 1 -> 3 or 4 bytes: (g, g, g) or (g, g, g, 0)
    ColorKernel bgrToGray;       // (1872 B + 9616 G + 4896 R + 8192) >> 14
    ColorKernel bgrToGrayByMax;  // max(B, G, R)
    ColorKernel bgrToYCrCb, yCrCbToBgr;
    ColorKernel bgrToHsv;  // integer, hue 0-180
    ColorKernel bgrToLab;  // integer
    ColorKernel bgrToXyz, xyzToBgr;
    ColorKernel bgrToCmyk;  // 3 -> 4 bytes of ink
    ColorKernel cmykToBgr;  // 4 bytes of complemented ink -> colour
};

// The plain definitions; also what runs on processors without a vector set.
const ColorKernels &ReferenceColorKernels();

// Every vector set this processor can run, best first, then NULL.
const ColorKernels *const *VectorColorKernelSets();

// The set the operations use: the best vector set, else the reference.
const ColorKernels &ActiveColorKernels();

// The two kernels that the block transfer shares, through the active set.
// 3- or 4-byte pixels (srcPixelStep) into 3-byte pixels (s[bi], s[1], s[bi ^ 2]).
void ConvertToBgr24(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                    int32_t width, int32_t rows, int32_t srcPixelStep, int32_t bi);
// 4-byte pixels with bytes 0 and 2 exchanged, bytes 1 and 3 kept.
void SwapRedBlue32(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t rows);

// ------------------------------------------------------------ read-only tables

// Entry i = clamp(i - 256, 0, 255): at 256 + d, max(d, 0) for a byte difference d.
extern const uint8_t (&SaturateTable)[768];
// Entry i = floor(1024 * cube root of (i / 255)).
extern const uint16_t (&CubeRootTable)[256];
// Entry 0 = 0, entry i = round(255 * 4096 / i).
extern const int32_t (&HsvDivTable)[256];

}  // namespace kovela::ops
