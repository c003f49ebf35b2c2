// Vector forms of the colour-conversion kernels for x86-64 processors with
// AVX2. Each converts whole groups of 16 pixels (32 for the pure shuffles)
// and hands the rest of a row to the reference kernel, so the two agree byte
// for byte. The fixed-point products are exact in 16- and 32-bit lanes: the
// weights fit 16 bits, sums are formed in 32 bits (pmaddwd), and a rounded
// (a * w + 2^13) >> 14 with one term is pmulhrsw of a and 2w.
#include "kp_color_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// Everything up to the set's assembly is built for AVX2, the lambdas too;
// it runs only once the processor is known to have it.
#pragma GCC push_options
#pragma GCC target("avx2")
#include "kp_color_kernels_x86.h"

namespace kovela::ops {
namespace {

using namespace x86;

const ColorKernels &Ref() { return ReferenceColorKernels(); }

KP_AVX2 void BgrToBgra(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                       int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    Groups(src, srcStep, dst, dstStep, width, rows, 3, 4, Ref().bgrToBgra, pixelStep, bi,
           [bi](const uint8_t *s, uint8_t *d) {
               StorePixels4(d, Ordered(LoadPixels(s, 3), bi), _mm_setzero_si128());
           });
}

KP_AVX2 void ToBgr24(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    if (pixelStep == 3 && bi == 2) {
        // The swap within 3-byte pixels: 16 pixels through one shuffle set.
        Groups(src, srcStep, dst, dstStep, width, rows, 3, 3, Ref().toBgr24, pixelStep, bi,
               [](const uint8_t *s, uint8_t *d) {
                   const Planes p = LoadPixels(s, 3);
                   StorePixels3(d, {p.c2, p.c1, p.c0});
               });
        return;
    }
    Groups(src, srcStep, dst, dstStep, width, rows, pixelStep, 3, Ref().toBgr24, pixelStep, bi,
           [pixelStep, bi](const uint8_t *s, uint8_t *d) {
               StorePixels3(d, Ordered(LoadPixels(s, pixelStep), bi));
           });
}

KP_AVX2 void SwapRedBlue32(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                           int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                          1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const int32_t bulk = Bulk(width, 8);
    for (int32_t y = 0; y < rows && bulk > 0; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < bulk; x += 8)
            Store32(d + 4 * x, _mm256_shuffle_epi8(Load32(s + 4 * x), swap));
    }
    if (bulk < width)
        Ref().swapRedBlue32(src + ptrdiff_t{bulk} * 4, srcStep, dst + ptrdiff_t{bulk} * 4, dstStep,
                            width - bulk, rows, pixelStep, bi);
}

KP_AVX2 void GrayToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                       int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    Groups(src, srcStep, dst, dstStep, width, rows, 1, pixelStep, Ref().grayToBgr, pixelStep, bi,
           [pixelStep](const uint8_t *s, uint8_t *d) {
               const __m128i g = Load16(s);
               if (pixelStep == 4)
                   StorePixels4(d, {g, g, g}, _mm_setzero_si128());
               else
                   StorePixels3(d, {g, g, g});
           });
}

KP_AVX2 void BgrToGray(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                       int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    Groups(src, srcStep, dst, dstStep, width, rows, pixelStep, 1, Ref().bgrToGray, pixelStep, bi,
           [pixelStep, bi](const uint8_t *s, uint8_t *d) {
               const Planes p = Ordered(LoadPixels(s, pixelStep), bi);
               Store16(d, NarrowSat(Dot3Shift(Widen(p.c0), Widen(p.c1), Widen(p.c2), 1872, 9616,
                                              4896, 8192, 14)));
           });
}

KP_AVX2 void BgrToGrayByMax(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                            int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    Groups(src, srcStep, dst, dstStep, width, rows, pixelStep, 1, Ref().bgrToGrayByMax, pixelStep,
           bi, [pixelStep](const uint8_t *s, uint8_t *d) {
               const Planes p = LoadPixels(s, pixelStep);
               Store16(d, _mm_max_epu8(_mm_max_epu8(p.c0, p.c1), p.c2));
           });
}

// Y, Cr, Cb of 16 pixels as words (Cr and Cb before saturation).
struct Ycc {
    __m256i y, cr, cb;
};
KP_AVX2 inline Ycc YCrCbOf(const Planes &bgr) {
    const __m256i b = Widen(bgr.c0), g = Widen(bgr.c1), r = Widen(bgr.c2);
    const __m256i luma = Dot3Shift(b, g, r, 1868, 9616, 4896, 8192, 14);
    const __m256i half = _mm256_set1_epi16(128);
    return {luma, _mm256_add_epi16(MulRound14(_mm256_sub_epi16(r, luma), 11682), half),
            _mm256_add_epi16(MulRound14(_mm256_sub_epi16(b, luma), 9241), half)};
}

// Colour of 16 pixels from Y and the centred Cr', Cb' (words).
KP_AVX2 inline Planes ColourOf(__m256i luma, __m256i cr, __m256i cb) {
    // (Y 16384 + w c + 8192) >> 14 = Y + c + (c (w - 16384) + 8192) >> 14.
    const __m256i b = _mm256_add_epi16(_mm256_add_epi16(luma, cb), MulRound14(cb, 29049 - 16384));
    const __m256i r = _mm256_add_epi16(_mm256_add_epi16(luma, cr), MulRound14(cr, 22987 - 16384));
    const __m256i g = _mm256_add_epi16(
        luma, Dot3Shift(cb, cr, _mm256_setzero_si256(), -5636, -11698, 0, 8192, 14));
    return {NarrowSat(b), NarrowSat(g), NarrowSat(r)};
}

KP_AVX2 void BgrToYCrCb(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                        int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    Groups(src, srcStep, dst, dstStep, width, rows, pixelStep, 3, Ref().bgrToYCrCb, pixelStep, bi,
           [pixelStep, bi](const uint8_t *s, uint8_t *d) {
               const Ycc c = YCrCbOf(Ordered(LoadPixels(s, pixelStep), bi));
               StorePixels3(d, {NarrowSat(c.y), NarrowSat(c.cr), NarrowSat(c.cb)});
           });
}

KP_AVX2 void YCrCbToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                        int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    Groups(src, srcStep, dst, dstStep, width, rows, 3, pixelStep, Ref().yCrCbToBgr, pixelStep, bi,
           [pixelStep, bi](const uint8_t *s, uint8_t *d) {
               const Planes p = LoadPixels(s, 3);
               const __m256i half = _mm256_set1_epi16(128);
               const Planes out = Ordered(ColourOf(Widen(p.c0), _mm256_sub_epi16(Widen(p.c1), half),
                                                   _mm256_sub_epi16(Widen(p.c2), half)),
                                          bi);
               if (pixelStep == 4)
                   StorePixels4(d, out, _mm_setzero_si128());
               else
                   StorePixels3(d, out);
           });
}

KP_AVX2 void BgrToXyz(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    Groups(src, srcStep, dst, dstStep, width, rows, pixelStep, 3, Ref().bgrToXyz, pixelStep, bi,
           [pixelStep, bi](const uint8_t *s, uint8_t *d) {
               const Planes p = Ordered(LoadPixels(s, pixelStep), bi);
               const __m256i b = Widen(p.c0), g = Widen(p.c1), r = Widen(p.c2);
               StorePixels3(d, {NarrowSat(Dot3Shift(b, g, r, 185, 366, 422, 512, 10)),
                                NarrowSat(Dot3Shift(b, g, r, 74, 732, 218, 512, 10)),
                                NarrowSat(Dot3Shift(b, g, r, 973, 122, 20, 512, 10))});
           });
}

KP_AVX2 void XyzToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    Groups(src, srcStep, dst, dstStep, width, rows, 3, pixelStep, Ref().xyzToBgr, pixelStep, bi,
           [pixelStep, bi](const uint8_t *s, uint8_t *d) {
               const Planes p = LoadPixels(s, 3);
               const __m256i x = Widen(p.c0), y = Widen(p.c1), z = Widen(p.c2);
               const Planes out =
                   Ordered({NarrowSat(Dot3Shift(x, y, z, 57, -209, 1083, 512, 10)),
                            NarrowSat(Dot3Shift(x, y, z, -993, 1921, 43, 512, 10)),
                            NarrowSat(Dot3Shift(x, y, z, 3318, -1574, -510, 512, 10))},
                           bi);
               if (pixelStep == 4)
                   StorePixels4(d, out, _mm_setzero_si128());
               else
                   StorePixels3(d, out);
           });
}

// Eight pixels of 32-bit lanes to three 32-bit results, over groups of 16.
template <typename Op>
KP_AVX2 inline Planes ByHalves(const Planes &bgr, Op op) {
    __m256i out[3][2];
    for (int half = 0; half < 2; ++half)
        op(WidenHalf(bgr.c0, half), WidenHalf(bgr.c1, half), WidenHalf(bgr.c2, half), &out[0][half],
           &out[1][half], &out[2][half]);
    return {DwordsToBytes(out[0][0], out[0][1]), DwordsToBytes(out[1][0], out[1][1]),
            DwordsToBytes(out[2][0], out[2][1])};
}

KP_AVX2 inline __m256i I32(int32_t v) { return _mm256_set1_epi32(v); }

// The maximum and minimum are those that the reference takes through
// SaturateTable; the divisions come from HsvDivTable by gathers.
KP_AVX2 void BgrToHsv(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    Groups(
        src, srcStep, dst, dstStep, width, rows, pixelStep, 3, Ref().bgrToHsv, pixelStep, bi,
        [pixelStep, bi](const uint8_t *s, uint8_t *d) {
            StorePixels3(
                d, ByHalves(Ordered(LoadPixels(s, pixelStep), bi), [](__m256i b, __m256i g,
                                                                      __m256i r, __m256i *oh,
                                                                      __m256i *os, __m256i *ov) {
                    const __m256i v = _mm256_max_epi32(_mm256_max_epi32(b, g), r);
                    const __m256i delta =
                        _mm256_sub_epi32(v, _mm256_min_epi32(_mm256_min_epi32(b, g), r));
                    const __m256i isR = _mm256_cmpeq_epi32(v, r);
                    const __m256i isG = _mm256_andnot_si256(isR, _mm256_cmpeq_epi32(v, g));
                    const __m256i d2 = _mm256_add_epi32(delta, delta);
                    const __m256i hR = _mm256_sub_epi32(g, b);
                    const __m256i hG = _mm256_add_epi32(d2, _mm256_sub_epi32(b, r));
                    const __m256i hB =
                        _mm256_add_epi32(_mm256_add_epi32(d2, d2), _mm256_sub_epi32(r, g));
                    const __m256i h = _mm256_blendv_epi8(_mm256_blendv_epi8(hB, hG, isG), hR, isR);
                    const __m256i div = _mm256_i32gather_epi32(HsvDivTable, delta, 4);
                    const __m256i p = _mm256_mullo_epi32(_mm256_mullo_epi32(h, div), I32(15));
                    __m256i hue = _mm256_srai_epi32(_mm256_add_epi32(p, I32(262144)), 19);
                    hue = _mm256_add_epi32(
                        hue,
                        _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), h), I32(180)));
                    *oh = hue;
                    *os = _mm256_srai_epi32(
                        _mm256_mullo_epi32(delta, _mm256_i32gather_epi32(HsvDivTable, v, 4)), 12);
                    *ov = v;
                }));
        });
}

// CubeRootTable widened to 32 bits, so that a gather reads no byte past it.
const int32_t *CubeRoot32() {
    static const struct Table {
        alignas(32) int32_t v[256];
        Table() {
            for (int i = 0; i < 256; ++i) v[i] = CubeRootTable[i];
        }
    } table;
    return table.v;
}

KP_AVX2 inline __m256i Madd3(__m256i b, __m256i g, __m256i r, int32_t wb, int32_t wg, int32_t wr) {
    return _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(r, I32(wr)), _mm256_mullo_epi32(g, I32(wg))),
        _mm256_mullo_epi32(b, I32(wb)));
}

// (v + 512) >> 10, and f(v): the cube root above 2312, linear below.
KP_AVX2 inline __m256i LabIndex(__m256i v) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, I32(512)), 10);
}
KP_AVX2 inline __m256i LabF(__m256i v, __m256i i, const int32_t *cube) {
    const __m256i linear =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(i, I32(32020)), I32(145143)), 10);
    return _mm256_blendv_epi8(linear, _mm256_i32gather_epi32(cube, i, 4),
                              _mm256_cmpgt_epi32(v, I32(2312)));
}

KP_AVX2 void BgrToLab(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    const int32_t *cube = CubeRoot32();
    Groups(
        src, srcStep, dst, dstStep, width, rows, pixelStep, 3, Ref().bgrToLab, pixelStep, bi,
        [pixelStep, bi, cube](const uint8_t *s, uint8_t *d) {
            StorePixels3(
                d,
                ByHalves(Ordered(LoadPixels(s, pixelStep), bi), [cube](__m256i b, __m256i g,
                                                                       __m256i r, __m256i *ol,
                                                                       __m256i *oa, __m256i *ob) {
                    const __m256i x = Madd3(b, g, r, 194, 385, 444);
                    const __m256i y = Madd3(b, g, r, 74, 732, 218);
                    const __m256i z = Madd3(b, g, r, 894, 112, 18);
                    const __m256i knee = I32(2312);
                    const __m256i iy = LabIndex(y);
                    const __m256i fx = LabF(x, LabIndex(x), cube), fy = LabF(y, iy, cube),
                                  fz = LabF(z, LabIndex(z), cube);
                    // Above the knee fy is the cube root of iy.
                    const __m256i lCube = _mm256_srai_epi32(
                        _mm256_sub_epi32(_mm256_mullo_epi32(fy, I32(302899)), I32(42257613)), 20);
                    const __m256i lLinear = _mm256_srai_epi32(
                        _mm256_add_epi32(_mm256_mullo_epi32(iy, I32(9250)), I32(512)), 10);
                    *ol = _mm256_blendv_epi8(lLinear, lCube, _mm256_cmpgt_epi32(y, knee));
                    *oa = _mm256_add_epi32(
                        _mm256_srai_epi32(
                            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(fx, fy), I32(500)),
                                             I32(512)),
                            10),
                        I32(128));
                    *ob = _mm256_add_epi32(
                        _mm256_srai_epi32(
                            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(fy, fz), I32(200)),
                                             I32(512)),
                            10),
                        I32(128));
                }));
        });
}

// 32 table lookups at once: the low four bits pick an entry in each of the
// sixteen 16-entry slices, the high four bits pick the slice.
struct Lut256 {
    __m256i slice[16];
};
KP_AVX2 inline Lut256 LoadLut(const uint8_t *table) {
    Lut256 t;
    for (int i = 0; i < 16; ++i) t.slice[i] = _mm256_broadcastsi128_si256(Load16(table + 16 * i));
    return t;
}
KP_AVX2 inline __m256i Lookup(const Lut256 &t, __m256i v) {
    const __m256i lo = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    // Bit 7 of each byte of bitN holds bit N of the index.
    const __m256i bit4 = _mm256_slli_epi16(v, 3), bit5 = _mm256_slli_epi16(v, 2),
                  bit6 = _mm256_slli_epi16(v, 1);
    __m256i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.slice[2 * i], lo),
                                  _mm256_shuffle_epi8(t.slice[2 * i + 1], lo), bit4);
    for (int i = 0; i < 4; ++i) r[i] = _mm256_blendv_epi8(r[2 * i], r[2 * i + 1], bit5);
    for (int i = 0; i < 2; ++i) r[i] = _mm256_blendv_epi8(r[2 * i], r[2 * i + 1], bit6);
    return _mm256_blendv_epi8(r[0], r[1], v);
}

KP_AVX2 void Saturate(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int32_t width, int32_t rows, int32_t pixelStep, const uint8_t *table) {
    if (pixelStep != 3 && pixelStep != 4) {
        Ref().saturate(src, srcStep, dst, dstStep, width, rows, pixelStep, table);
        return;
    }
    const Lut256 lut = LoadLut(table);
    const int32_t bulk = Bulk(width, 16);
    const __m256i half = _mm256_set1_epi16(128);
    for (int32_t y = 0; y < rows && bulk > 0; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < bulk; x += 16, s += 16 * pixelStep, d += 16 * pixelStep) {
            const Ycc c = YCrCbOf(LoadPixels(s, pixelStep));
            const __m256i chroma =
                Lookup(lut, _mm256_set_m128i(NarrowSat(c.cb), NarrowSat(c.cr)));  // Cr low, Cb high
            const __m256i cr = _mm256_sub_epi16(Widen(_mm256_castsi256_si128(chroma)), half);
            const __m256i cb = _mm256_sub_epi16(Widen(_mm256_extracti128_si256(chroma, 1)), half);
            const Planes out = ColourOf(c.y, cr, cb);
            if (pixelStep == 3) {
                StorePixels3(d, out);
            } else {
                // Byte 3 of each pixel keeps the destination's value.
                __m128i alpha;
                LoadPixels(d, 4, &alpha);
                StorePixels4(d, out, alpha);
            }
        }
    }
    if (bulk < width)
        Ref().saturate(src + ptrdiff_t{bulk} * pixelStep, srcStep,
                       dst + ptrdiff_t{bulk} * pixelStep, dstStep, width - bulk, rows, pixelStep,
                       table);
}

// The four 64-bit lanes of v added up.
KP_AVX2 inline int64_t Sum64(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

KP_AVX2 int64_t SumLuma(const uint8_t *src, ptrdiff_t srcStep, int32_t width, int32_t rows,
                        int32_t pixelStep) {
    if (pixelStep != 3 && pixelStep != 4)
        return Ref().sumLuma(src, srcStep, width, rows, pixelStep);
    const int32_t bulk = Bulk(width, 16);
    int64_t sum = 0;
    for (int32_t y = 0; y < rows && bulk > 0; ++y) {
        const uint8_t *s = src + y * srcStep;
        __m256i acc = _mm256_setzero_si256();  // 64-bit lanes
        for (int32_t x = 0; x < bulk; x += 16, s += 16 * pixelStep) {
            const Planes p = LoadPixels(s, pixelStep);
            const __m256i luma =
                Dot3Shift(Widen(p.c0), Widen(p.c1), Widen(p.c2), 1872, 9616, 4896, 8192, 14);
            // 16 words of at most 255 summed into four 64-bit lanes.
            const __m256i pairs = _mm256_madd_epi16(luma, _mm256_set1_epi16(1));
            acc = _mm256_add_epi64(
                acc, _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(pairs)),
                                      _mm256_cvtepu32_epi64(_mm256_extracti128_si256(pairs, 1))));
        }
        sum += Sum64(acc);
    }
    if (bulk < width)
        sum += Ref().sumLuma(src + ptrdiff_t{bulk} * pixelStep, srcStep, width - bulk, rows,
                             pixelStep);
    return sum;
}

KP_AVX2 int64_t SumBytes(const uint8_t *src, ptrdiff_t srcStep, int32_t width, int32_t rows,
                         int32_t pixelStep) {
    const int32_t bulk = Bulk(width, 32);
    int64_t sum = 0;
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t y = 0; y < rows && bulk > 0; ++y) {
        const uint8_t *s = src + y * srcStep;
        __m256i acc = zero;
        for (int32_t x = 0; x < bulk; x += 32)
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(s + x), zero));
        sum += Sum64(acc);
    }
    if (bulk < width) sum += Ref().sumBytes(src + bulk, srcStep, width - bulk, rows, pixelStep);
    return sum;
}

}  // namespace
}  // namespace kovela::ops

#pragma GCC pop_options

namespace kovela::ops {

// The floating-point kernels (kp_color_kernels_float_x86.cpp).
void SetFloatAvx2Kernels(ColorKernels *k);

namespace {

ColorKernels MakeAvx2() {
    ColorKernels k = ReferenceColorKernels();
    k.name = "avx2";
    k.bgrToBgra = BgrToBgra;
    k.toBgr24 = ToBgr24;
    k.swapRedBlue32 = SwapRedBlue32;
    k.grayToBgr = GrayToBgr;
    k.bgrToGray = BgrToGray;
    k.bgrToGrayByMax = BgrToGrayByMax;
    k.bgrToYCrCb = BgrToYCrCb;
    k.yCrCbToBgr = YCrCbToBgr;
    k.bgrToHsv = BgrToHsv;
    k.bgrToLab = BgrToLab;
    k.bgrToXyz = BgrToXyz;
    k.xyzToBgr = XyzToBgr;
    k.saturate = Saturate;
    k.sumLuma = SumLuma;
    k.sumBytes = SumBytes;
    SetFloatAvx2Kernels(&k);
    return k;
}

}  // namespace

const ColorKernels *const *CompiledVectorColorKernelSets() {
    static const ColorKernels avx2 = MakeAvx2();
    return x86::Avx2Sets(avx2);
}

}  // namespace kovela::ops

#else

namespace kovela::ops {
const ColorKernels *const *CompiledVectorColorKernelSets() {
    static const ColorKernels *const none[1] = {nullptr};
    return none;
}
}  // namespace kovela::ops

#endif
