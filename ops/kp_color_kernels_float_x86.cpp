// Vector forms of the floating-point colour kernels for x86-64 processors
// with AVX2: eight pixels a lane set, each lane doing exactly the binary32
// (and, in the cube root, binary64) operations of the reference in the same
// order, so the bytes agree. The pixels go straight from bytes into three
// float planes and back; the reference's blocks of 256 change no result.
#include "kp_color_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#pragma GCC push_options
#pragma GCC target("avx2")
#include "kp_color_kernels_x86.h"

namespace kovela::ops {
namespace {

using namespace x86;

// Three float channels of eight pixels.
struct F3 {
    __m256 c0, c1, c2;
};

inline __m256 Set(float v) { return _mm256_set1_ps(v); }

// Bytes 0-7 (half 0) or 8-15 (half 1) of v as floats.
inline __m256 ToFloat(__m128i v, int half) { return _mm256_cvtepi32_ps(WidenHalf(v, half)); }

// Rounded ties to even, limited to 0-255 (NaN gives 0), as 32-bit lanes.
inline __m256i RoundSat(__m256 v) {
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), Set(255.0f)));
}
inline __m128i RoundSat(__m256d v) {
    return _mm256_cvtpd_epi32(
        _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(255.0)));
}

// Each float widened to double, times 255 with x255, then RoundSat.
inline __m256i RoundSatWide(__m256 v, bool x255) {
    __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
    if (x255) {
        lo = _mm256_mul_pd(lo, _mm256_set1_pd(255.0));
        hi = _mm256_mul_pd(hi, _mm256_set1_pd(255.0));
    }
    return _mm256_set_m128i(RoundSat(hi), RoundSat(lo));
}

inline __m128i ToBytes(__m256i lo, __m256i hi) { return DwordsToBytes(lo, hi); }

inline __m256 Blend(__m256 a, __m256 b, __m256 useB) { return _mm256_blendv_ps(a, b, useB); }

// ------------------------------------------------------------- cube root

inline __m256i I(int32_t v) { return _mm256_set1_epi32(v); }

// trunc(n / 3) of small integers: the float 1/3 lies a little above one
// third, so multiples of 3 never fall short and the others stay clear.
inline __m256i DivideBy3(__m256i n) {
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), Set(1.0f / 3.0f)));
}

inline __m256d Horner(__m256d f, const double (&c)[5]) {
    __m256d r = _mm256_set1_pd(c[0]);
    for (int i = 1; i < 5; ++i) r = _mm256_add_pd(_mm256_mul_pd(r, f), _mm256_set1_pd(c[i]));
    return r;
}

inline __m128 RationalPart(__m128 fr) {
    static constexpr double kNum[5] = {45.2548339756803, 192.2798368355061, 119.16548242855816,
                                       13.432501390862399, 0.16361612265857542};
    static constexpr double kDen[5] = {14.808840932191346, 151.97140510444356, 168.52544141015682,
                                       33.99059413502156, 1.0};
    const __m256d f = _mm256_cvtps_pd(fr);
    return _mm256_cvtpd_ps(_mm256_div_pd(Horner(f, kNum), Horner(f, kDen)));
}

__m256 FastCubeRoot8(__m256 x) {
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i zero = _mm256_cmpeq_epi32(_mm256_and_si256(bits, I(0x7FFFFFFF)), I(0));
    const __m256i sign = _mm256_and_si256(bits, I(INT32_MIN));
    const __m256i e =
        _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 23), I(0xFF)), I(127));
    const __m256i q = _mm256_sub_epi32(e, _mm256_mullo_epi32(DivideBy3(e), I(3)));
    const __m256i s = _mm256_sub_epi32(q, _mm256_and_si256(_mm256_cmpgt_epi32(q, I(-1)), I(3)));
    const __m256 fr = _mm256_castsi256_ps(_mm256_or_si256(
        _mm256_slli_epi32(_mm256_add_epi32(s, I(127)), 23), _mm256_and_si256(bits, I(0x7FFFFF))));
    const __m256 c = _mm256_set_m128(RationalPart(_mm256_extractf128_ps(fr, 1)),
                                     RationalPart(_mm256_castps256_ps128(fr)));
    __m256i r = _mm256_add_epi32(_mm256_castps_si256(c),
                                 _mm256_slli_epi32(DivideBy3(_mm256_sub_epi32(e, s)), 23));
    r = _mm256_add_epi32(r, sign);
    return _mm256_castsi256_ps(_mm256_andnot_si256(zero, r));
}

// ------------------------------------------------------------- hue sectors

// The term (0-3) that one channel takes in each sector.
inline __m256i SectorTerms(int channel) {
    return _mm256_setr_epi32(HueSectorTable[0][channel], HueSectorTable[1][channel],
                             HueSectorTable[2][channel], HueSectorTable[3][channel],
                             HueSectorTable[4][channel], HueSectorTable[5][channel], 0, 0);
}

inline __m256 Pick(__m256i term, const __m256 t[4]) {
    __m256 r = t[0];
    for (int k = 1; k < 4; ++k)
        r = Blend(r, t[k], _mm256_castsi256_ps(_mm256_cmpeq_epi32(term, I(k))));
    return r;
}

// Hues of 0 to 510 degrees (what the bytes give), so one turn is taken off
// at most once. Blue, green, red from the four terms by the sector.
inline F3 BySector(__m256 hue, const __m256 t[4]) {
    __m256 m = _mm256_mul_ps(hue, Set(1.0f / 60.0f));
    m = _mm256_sub_ps(m, _mm256_and_ps(_mm256_cmp_ps(m, Set(6.0f), _CMP_GE_OQ), Set(6.0f)));
    const __m256i sector = _mm256_cvttps_epi32(m);
    return {Pick(_mm256_permutevar8x32_epi32(SectorTerms(0), sector), t),
            Pick(_mm256_permutevar8x32_epi32(SectorTerms(1), sector), t),
            Pick(_mm256_permutevar8x32_epi32(SectorTerms(2), sector), t)};
}

inline __m256 SectorFraction(__m256 hue) {
    __m256 m = _mm256_mul_ps(hue, Set(1.0f / 60.0f));
    m = _mm256_sub_ps(m, _mm256_and_ps(_mm256_cmp_ps(m, Set(6.0f), _CMP_GE_OQ), Set(6.0f)));
    return _mm256_sub_ps(m, _mm256_cvtepi32_ps(_mm256_cvttps_epi32(m)));
}

// ------------------------------------------------------------ the spaces

F3 HsvToBgr8(__m256 h, __m256 s, __m256 v) {
    const __m256 one = Set(1.0f), f = SectorFraction(h);
    const __m256 t[4] = {
        v, _mm256_mul_ps(_mm256_sub_ps(one, s), v),
        _mm256_mul_ps(_mm256_sub_ps(one, _mm256_mul_ps(s, f)), v),
        _mm256_mul_ps(_mm256_sub_ps(one, _mm256_mul_ps(_mm256_sub_ps(one, f), s)), v)};
    F3 c = BySector(h, t);
    const __m256 gray = _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_EQ_OQ);
    return {Blend(c.c0, v, gray), Blend(c.c1, v, gray), Blend(c.c2, v, gray)};
}

F3 HlsToBgr8(__m256 h, __m256 l, __m256 s) {
    const __m256 one = Set(1.0f), f = SectorFraction(h);
    const __m256 p2 =
        Blend(_mm256_sub_ps(_mm256_add_ps(s, l), _mm256_mul_ps(s, l)),
              _mm256_mul_ps(_mm256_add_ps(s, one), l), _mm256_cmp_ps(l, Set(0.5f), _CMP_LE_OQ));
    const __m256 p1 = _mm256_sub_ps(_mm256_add_ps(l, l), p2);
    const __m256 d = _mm256_sub_ps(p2, p1);
    const __m256 t[4] = {p2, p1, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, f), d), p1),
                         _mm256_add_ps(_mm256_mul_ps(d, f), p1)};
    F3 c = BySector(h, t);
    const __m256 gray = _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_EQ_OQ);
    return {Blend(c.c0, l, gray), Blend(c.c1, l, gray), Blend(c.c2, l, gray)};
}

F3 BgrToHls8(__m256 b, __m256 g, __m256 r) {
    const __m256 vmax = _mm256_max_ps(_mm256_max_ps(b, g), r);
    const __m256 vmin = _mm256_min_ps(_mm256_min_ps(b, g), r);
    const __m256 diff = _mm256_sub_ps(vmax, vmin);
    const __m256 l = _mm256_mul_ps(_mm256_add_ps(vmin, vmax), Set(0.5f));
    const __m256 coloured = _mm256_cmp_ps(diff, Set(0x1p-23f), _CMP_GT_OQ);
    const __m256 s = Blend(_mm256_div_ps(diff, _mm256_sub_ps(_mm256_sub_ps(Set(2.0f), vmax), vmin)),
                           _mm256_div_ps(diff, _mm256_add_ps(vmax, vmin)),
                           _mm256_cmp_ps(l, Set(0.5f), _CMP_LT_OQ));
    const __m256 k = _mm256_div_ps(Set(60.0f), diff);
    const __m256 hr = _mm256_mul_ps(_mm256_sub_ps(g, b), k);
    const __m256 hg = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, r), k), Set(120.0f));
    const __m256 hb = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(r, g), k), Set(240.0f));
    __m256 h = Blend(Blend(hb, hg, _mm256_cmp_ps(vmax, g, _CMP_EQ_OQ)), hr,
                     _mm256_cmp_ps(vmax, r, _CMP_EQ_OQ));
    h = Blend(h, _mm256_add_ps(h, Set(360.0f)), _mm256_cmp_ps(h, _mm256_setzero_ps(), _CMP_LT_OQ));
    return {_mm256_and_ps(h, coloured), l, _mm256_and_ps(s, coloured)};
}

F3 LabToBgr8(__m256 l, __m256 a, __m256 bb) {
    const __m256 fy = _mm256_mul_ps(_mm256_add_ps(l, Set(16.0f)), Set(1.0f / 116.0f));
    const __m256 fx = _mm256_add_ps(_mm256_mul_ps(a, Set(0.002f)), fy);
    const __m256 fz = _mm256_sub_ps(fy, _mm256_mul_ps(bb, Set(0.005f)));
    const __m256 y = _mm256_mul_ps(_mm256_mul_ps(fy, fy), fy);
    const __m256 x = _mm256_mul_ps(fx, _mm256_mul_ps(fx, fx));
    const __m256 z = _mm256_mul_ps(fz, _mm256_mul_ps(fz, fz));
    return {_mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(x, Set(0.052890975f)),
                                        _mm256_mul_ps(y, Set(0.204043f))),
                          _mm256_mul_ps(z, Set(1.1511515f))),
            _mm256_add_ps(
                _mm256_sub_ps(_mm256_mul_ps(y, Set(1.875991f)), _mm256_mul_ps(x, Set(0.921235f))),
                _mm256_mul_ps(z, Set(0.04524426f))),
            _mm256_sub_ps(
                _mm256_sub_ps(_mm256_mul_ps(x, Set(3.0799327f)), _mm256_mul_ps(y, Set(1.53715f))),
                _mm256_mul_ps(z, Set(0.542782f)))};
}

// (a * wa + b * wb) + c * wc
inline __m256 Sum3(__m256 a, float wa, __m256 b, float wb, __m256 c, float wc) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a, Set(wa)), _mm256_mul_ps(b, Set(wb))),
                         _mm256_mul_ps(c, Set(wc)));
}

F3 BgrToLuv8(__m256 b, __m256 g, __m256 r) {
    const __m256 x = Sum3(b, 0.180423f, g, 0.35758f, r, 0.412453f);
    const __m256 y = Sum3(b, 0.072169f, g, 0.71516f, r, 0.212671f);
    const __m256 z = Sum3(g, 0.119193f, b, 0.950227f, r, 0.019334f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 black = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_EQ_OQ), _mm256_cmp_ps(y, zero, _CMP_EQ_OQ)),
        _mm256_cmp_ps(z, zero, _CMP_EQ_OQ));
    const __m256 l = Blend(_mm256_mul_ps(y, Set(903.3f)),
                           _mm256_sub_ps(_mm256_mul_ps(FastCubeRoot8(y), Set(116.0f)), Set(16.0f)),
                           _mm256_cmp_ps(y, Set(0.008856f), _CMP_GT_OQ));
    const __m256 rd = _mm256_div_ps(
        Set(1.0f),
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y, Set(15.0f)), x), _mm256_mul_ps(z, Set(3.0f))));
    const __m256 l13 = _mm256_mul_ps(l, Set(13.0f));
    const __m256 u = _mm256_mul_ps(
        _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(x, Set(4.0f)), rd), Set(0.19793943f)), l13);
    const __m256 v = _mm256_mul_ps(
        _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(y, Set(9.0f)), rd), Set(0.46831095f)), l13);
    return {_mm256_andnot_ps(black, l), _mm256_andnot_ps(black, u), _mm256_andnot_ps(black, v)};
}

F3 LuvToBgr8(__m256 l, __m256 u, __m256 v) {
    const __m256 t = _mm256_mul_ps(_mm256_add_ps(l, Set(16.0f)), Set(1.0f / 116.0f));
    const __m256 big = _mm256_cmp_ps(l, Set(8.0f), _CMP_GE_OQ);
    const __m256 y =
        Blend(_mm256_mul_ps(l, Set(0.001107052f)), _mm256_mul_ps(_mm256_mul_ps(t, t), t), big);
    const __m256 lk = Blend(_mm256_max_ps(l, Set(0.001f)), l, big);
    const __m256 k = _mm256_div_ps(Set(1.0f), _mm256_mul_ps(lk, Set(13.0f)));
    const __m256 up = _mm256_add_ps(_mm256_mul_ps(k, u), Set(0.19793943f));
    const __m256 vp = _mm256_add_ps(_mm256_mul_ps(k, v), Set(0.46831095f));
    const __m256 x = _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(up, Set(2.25f)), y), vp);
    const __m256 z = _mm256_div_ps(
        _mm256_mul_ps(_mm256_sub_ps(_mm256_sub_ps(Set(12.0f), _mm256_mul_ps(up, Set(3.0f))),
                                    _mm256_mul_ps(vp, Set(20.0f))),
                      y),
        _mm256_mul_ps(vp, Set(4.0f)));
    return {_mm256_add_ps(
                _mm256_sub_ps(_mm256_mul_ps(x, Set(0.055648f)), _mm256_mul_ps(y, Set(0.204043f))),
                _mm256_mul_ps(z, Set(1.057311f))),
            _mm256_add_ps(
                _mm256_sub_ps(_mm256_mul_ps(y, Set(1.875991f)), _mm256_mul_ps(x, Set(0.969256f))),
                _mm256_mul_ps(z, Set(0.041556f))),
            _mm256_sub_ps(
                _mm256_sub_ps(_mm256_mul_ps(x, Set(3.240479f)), _mm256_mul_ps(y, Set(1.53715f))),
                _mm256_mul_ps(z, Set(0.498535f)))};
}

// --------------------------------------------------------------- drivers

using Space8 = F3 (*)(__m256, __m256, __m256);

// The ChannelScale records of the reference kernels, as the same floats.
struct Scale {
    float s[3], o[3];
};

template <Space8 Routine>
void FromBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep, int32_t width,
             int32_t rows, int32_t pixelStep, int32_t bi, const Scale &sc, ColorKernel ref) {
    Groups(src, srcStep, dst, dstStep, width, rows, pixelStep, 3, ref, pixelStep, bi,
           [&](const uint8_t *s, uint8_t *d) {
               const Planes p = Ordered(LoadPixels(s, pixelStep), bi);
               __m256i out[3][2];
               for (int half = 0; half < 2; ++half) {
                   const __m256 inv = Set(1.0f / 255.0f);
                   const F3 f = Routine(_mm256_mul_ps(ToFloat(p.c0, half), inv),
                                        _mm256_mul_ps(ToFloat(p.c1, half), inv),
                                        _mm256_mul_ps(ToFloat(p.c2, half), inv));
                   const __m256 c[3] = {f.c0, f.c1, f.c2};
                   for (int k = 0; k < 3; ++k)
                       out[k][half] =
                           RoundSat(_mm256_add_ps(_mm256_mul_ps(c[k], Set(sc.s[k])), Set(sc.o[k])));
               }
               StorePixels3(d, {ToBytes(out[0][0], out[0][1]), ToBytes(out[1][0], out[1][1]),
                                ToBytes(out[2][0], out[2][1])});
           });
}

template <Space8 Routine>
void ToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep, int32_t width,
           int32_t rows, int32_t pixelStep, int32_t bi, const Scale &sc, bool x255,
           ColorKernel ref) {
    Groups(src, srcStep, dst, dstStep, width, rows, 3, pixelStep, ref, pixelStep, bi,
           [&](const uint8_t *s, uint8_t *d) {
               const Planes p = LoadPixels(s, 3);
               __m256i out[3][2];
               for (int half = 0; half < 2; ++half) {
                   const __m256 in[3] = {ToFloat(p.c0, half), ToFloat(p.c1, half),
                                         ToFloat(p.c2, half)};
                   __m256 f[3];
                   for (int k = 0; k < 3; ++k)
                       f[k] = _mm256_add_ps(_mm256_mul_ps(in[k], Set(sc.s[k])), Set(sc.o[k]));
                   const F3 c = Routine(f[0], f[1], f[2]);
                   out[0][half] = RoundSatWide(c.c0, x255);
                   out[1][half] = RoundSatWide(c.c1, x255);
                   out[2][half] = RoundSatWide(c.c2, x255);
               }
               const Planes colour =
                   Ordered({ToBytes(out[0][0], out[0][1]), ToBytes(out[1][0], out[1][1]),
                            ToBytes(out[2][0], out[2][1])},
                           bi);
               if (pixelStep == 4)
                   StorePixels4(d, colour, _mm_setzero_si128());
               else
                   StorePixels3(d, colour);
           });
}

const Scale kToLuv = {{2.55f, 255.0f / 354.0f, 255.0f / 256.0f},
                      {0.0f, 34170.0f / 354.0f, 35700.0f / 256.0f}};
const Scale kToHls = {{0.5f, 255.0f, 255.0f}, {0.0f, 0.0f, 0.0f}};
const Scale kFromHsv = {{2.0f, 1.0f / 255.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
const Scale kFromLab = {{100.0f / 255.0f, 1.0f, 1.0f}, {0.0f, -128.0f, -128.0f}};
const Scale kFromLuv = {{100.0f / 255.0f, 354.0f / 255.0f, 256.0f / 255.0f},
                        {0.0f, -134.0f, -140.0f}};
const Scale kFromHls = {{2.0f, 1.0f / 255.0f, 1.0f / 255.0f}, {0.0f, 0.0f, 0.0f}};

void BgrToLuv(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep, int32_t width,
              int32_t rows, int32_t pixelStep, int32_t bi) {
    FromBgr<BgrToLuv8>(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, kToLuv,
                       ConvertBgrToLuv);
}
void BgrToHls(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep, int32_t width,
              int32_t rows, int32_t pixelStep, int32_t bi) {
    FromBgr<BgrToHls8>(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, kToHls,
                       ConvertBgrToHls);
}
void HsvToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep, int32_t width,
              int32_t rows, int32_t pixelStep, int32_t bi) {
    ToBgr<HsvToBgr8>(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, kFromHsv, false,
                     ConvertHsvToBgr);
}
void LabToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep, int32_t width,
              int32_t rows, int32_t pixelStep, int32_t bi) {
    ToBgr<LabToBgr8>(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, kFromLab, true,
                     ConvertLabToBgr);
}
void LuvToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep, int32_t width,
              int32_t rows, int32_t pixelStep, int32_t bi) {
    ToBgr<LuvToBgr8>(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, kFromLuv, true,
                     ConvertLuvToBgr);
}
void HlsToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep, int32_t width,
              int32_t rows, int32_t pixelStep, int32_t bi) {
    ToBgr<HlsToBgr8>(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, kFromHls, true,
                     ConvertHlsToBgr);
}

}  // namespace

// For the tests: the vector cube root of eight values.
void FastCubeRootAvx2(const float *in, float *out) {
    _mm256_storeu_ps(out, FastCubeRoot8(_mm256_loadu_ps(in)));
}

void SetFloatAvx2Kernels(ColorKernels *k) {
    k->bgrToLuv = BgrToLuv;
    k->bgrToHls = BgrToHls;
    k->hsvToBgr = HsvToBgr;
    k->labToBgr = LabToBgr;
    k->luvToBgr = LuvToBgr;
    k->hlsToBgr = HlsToBgr;
}

}  // namespace kovela::ops

#pragma GCC pop_options

#endif
