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

// Tone: bytes 0, 1, 2 of each pixel (pixelStep bytes apart) as B, G, R go
// through the YCrCb of bgrToYCrCb, Cr and Cb through `table`, and back; byte
// 3 and beyond are not touched.
using SaturateKernel = void (*)(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                                ptrdiff_t dstStep, int32_t width, int32_t rows, int32_t pixelStep,
                                const uint8_t *table);
// The sum over every pixel of (1872 B + 9616 G + 4896 R + 8192) >> 14, with
// bytes 0, 1, 2 as B, G, R (SumLuma), or of every byte (pixelStep 1).
using SumKernel = int64_t (*)(const uint8_t *src, ptrdiff_t srcStep, int32_t width, int32_t rows,
                              int32_t pixelStep);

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
    // Through single-precision floating point (kp_color_kernels_float.cpp).
    ColorKernel bgrToLuv, bgrToHls;
    ColorKernel hsvToBgr, labToBgr, luvToBgr, hlsToBgr;
    // Tone operations.
    SaturateKernel saturate;
    SumKernel sumLuma;   // pixelStep 3 or more
    SumKernel sumBytes;  // pixelStep 1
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

// --------------------------------------------- floating-point colour spaces

// A routine over float pixels, three floats each on the side of the other
// space and pixelStep floats (3 or 4; a fourth float written is 0) on the
// colour side; steps are in bytes. The drivers run one block in place: both
// steps 0, height 1, pixel step 3.
using FloatRoutine = void (*)(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                              int32_t width, int32_t height, int32_t pixelStep, int32_t bi);

// Byte k of a pixel maps to float k of the space through scale_k and offset_k.
struct ChannelScale {
    float scale0, offset0, scale1, offset1, scale2, offset2;
};

// Pixels go through the routines in blocks of at most this many.
constexpr int32_t kFloatBlock = 256;

// From 3-byte pixels of another space: f_k = s_k * scale_k + offset_k, the
// routine, then each float (times 255 in double with x255) rounded and
// saturated into byte k of the colour pixel; byte 3 of a 4-byte pixel is 0.
void ConvertToBgrViaFloat(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                          int32_t width, int32_t height, int32_t dstPixelStep, int32_t bi,
                          FloatRoutine routine, const ChannelScale &scale, bool x255);
// From colour pixels (srcPixelStep 3 or 4): f_k = s_k * (1/255), the
// routine, then f_k * scale_k + offset_k rounded and saturated into byte k.
void ConvertFromBgrViaFloat(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                            int32_t width, int32_t height, int32_t srcPixelStep, int32_t bi,
                            FloatRoutine routine, const ChannelScale &scale);

// H in degrees, S as a fraction, V -> colour.
void HsvToBgrFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi);
// Colour 0-1 -> H in degrees, L and S as fractions.
void BgrToHlsFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi);
void HlsToBgrFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi);
// L 0-100, a and b centred on 0 -> colour 0-1.
void LabToBgrFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi);
// Colour 0-1 <-> L, u, v.
void BgrToLuvFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi);
void LuvToBgrFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi);

// The cube root of Luv: a rational approximation on the mantissa scaled to
// [0.125, 1), the exponent divided by 3 on the bit pattern.
float FastCubeRoot(float x);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The AVX2 form of FastCubeRoot on eight floats, for the tests; only where
// VectorColorKernelSets() lists a set.
void FastCubeRootAvx2(const float *in, float *out);
#endif

// Per hue sector 0-5, the term (of four) that blue, green and red take.
extern const int32_t HueSectorTable[6][3];

// The reference row kernels of the float codes (the ColorKernel shape).
void ConvertBgrToLuv(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi);
void ConvertBgrToHls(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi);
void ConvertHsvToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi);
void ConvertLabToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi);
void ConvertLuvToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi);
void ConvertHlsToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi);

}  // namespace kovela::ops
