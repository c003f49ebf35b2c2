// Loads, stores and lane arithmetic that the AVX2 colour kernels share.
// Include only where AVX2 code is being built (after #pragma GCC target),
// and run only on processors that have it.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kp_color_kernels.h"

#ifndef KP_AVX2
#define KP_AVX2
#endif

namespace kovela::ops::x86 {

constexpr int32_t Bulk(int32_t width, int32_t unit) { return width > 0 ? width / unit * unit : 0; }

// ------------------------------------------------------- loads and stores

struct Shuffle48 {
    alignas(16) uint8_t ctrl[3][3][16];
};

// from(o): the input byte (0-47) that output byte o takes.
template <typename From>
constexpr Shuffle48 MakeShuffle48(From from) {
    Shuffle48 t{};
    for (int o = 0; o < 48; ++o)
        for (int in = 0; in < 3; ++in) {
            const int f = from(o);
            t.ctrl[o / 16][in][o % 16] = f / 16 == in ? static_cast<uint8_t>(f % 16) : 0x80;
        }
    return t;
}

// 16 pixels of 3 bytes into three planes, and back.
constexpr Shuffle48 kSplit24 = MakeShuffle48([](int o) { return 3 * (o % 16) + o / 16; });
constexpr Shuffle48 kMerge24 = MakeShuffle48([](int o) { return 16 * (o % 3) + o / 3; });

KP_AVX2 inline __m128i Load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
KP_AVX2 inline void Store16(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
KP_AVX2 inline __m256i Load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
KP_AVX2 inline void Store32(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
KP_AVX2 inline __m128i Ctrl(const uint8_t *c) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(c));
}

KP_AVX2 inline __m128i Gather48(const Shuffle48 &t, int out, __m128i a, __m128i b, __m128i c) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Ctrl(t.ctrl[out][0])),
                                     _mm_shuffle_epi8(b, Ctrl(t.ctrl[out][1]))),
                        _mm_shuffle_epi8(c, Ctrl(t.ctrl[out][2])));
}

// The first three bytes of 16 pixels as planes: c0 holds byte 0 of each.
struct Planes {
    __m128i c0, c1, c2;
};

// 16 pixels of pixelStep (3 or 4) bytes; reads 48 or 64 bytes. With 4-byte
// pixels, *byte3 (when given) receives the plane of bytes 3.
KP_AVX2 inline Planes LoadPixels(const uint8_t *s, int32_t pixelStep, __m128i *byte3 = nullptr) {
    if (pixelStep == 3) {
        const __m128i a = Load16(s), b = Load16(s + 16), c = Load16(s + 32);
        return {Gather48(kSplit24, 0, a, b, c), Gather48(kSplit24, 1, a, b, c),
                Gather48(kSplit24, 2, a, b, c)};
    }
    // Each 4-pixel vector to [bytes 0 | bytes 1 | bytes 2 | bytes 3], then
    // a 4 x 4 transpose of 32-bit groups.
    const __m128i group = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i v0 = _mm_shuffle_epi8(Load16(s), group);
    const __m128i v1 = _mm_shuffle_epi8(Load16(s + 16), group);
    const __m128i v2 = _mm_shuffle_epi8(Load16(s + 32), group);
    const __m128i v3 = _mm_shuffle_epi8(Load16(s + 48), group);
    const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpacklo_epi32(v2, v3);
    const __m128i t2 = _mm_unpackhi_epi32(v0, v1), t3 = _mm_unpackhi_epi32(v2, v3);
    if (byte3) *byte3 = _mm_unpackhi_epi64(t2, t3);
    return {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3)};
}

// 16 pixels of 3 bytes.
KP_AVX2 inline void StorePixels3(uint8_t *d, const Planes &p) {
    Store16(d, Gather48(kMerge24, 0, p.c0, p.c1, p.c2));
    Store16(d + 16, Gather48(kMerge24, 1, p.c0, p.c1, p.c2));
    Store16(d + 32, Gather48(kMerge24, 2, p.c0, p.c1, p.c2));
}

// 16 pixels of 4 bytes, byte 3 taken from `alpha`.
KP_AVX2 inline void StorePixels4(uint8_t *d, const Planes &p, __m128i alpha) {
    const __m128i lo01 = _mm_unpacklo_epi8(p.c0, p.c1), hi01 = _mm_unpackhi_epi8(p.c0, p.c1);
    const __m128i lo23 = _mm_unpacklo_epi8(p.c2, alpha), hi23 = _mm_unpackhi_epi8(p.c2, alpha);
    Store16(d, _mm_unpacklo_epi16(lo01, lo23));
    Store16(d + 16, _mm_unpackhi_epi16(lo01, lo23));
    Store16(d + 32, _mm_unpacklo_epi16(hi01, hi23));
    Store16(d + 48, _mm_unpackhi_epi16(hi01, hi23));
}

// Blue first: with bi 2 the planes of bytes 0 and 2 change places.
KP_AVX2 inline Planes Ordered(Planes p, int32_t bi) {
    if (bi == 2) std::swap(p.c0, p.c2);
    return p;
}

// --------------------------------------------------------- lane arithmetic

// 16 bytes as 16 words.
KP_AVX2 inline __m256i Widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }

// 16 words as 16 bytes, each limited to 0-255.
KP_AVX2 inline __m128i NarrowSat(__m256i w) {
    return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

// Two halves of 32-bit lanes (in unpack order) as 16 words, limited to the
// int16 range (values here stay far inside it).
KP_AVX2 inline __m256i NarrowWords(__m256i lo, __m256i hi) { return _mm256_packs_epi32(lo, hi); }

// Sixteen 32-bit lanes in pixel order (pixels 0-7 in lo, 8-15 in hi) as 16
// bytes, each limited to 0-255.
KP_AVX2 inline __m128i DwordsToBytes(__m256i lo, __m256i hi) {
    return NarrowSat(_mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8));
}

// Bytes 0-7 (half 0) or 8-15 (half 1) of v as 32-bit lanes.
KP_AVX2 inline __m256i WidenHalf(__m128i v, int half) {
    return _mm256_cvtepu8_epi32(half ? _mm_srli_si128(v, 8) : v);
}

// wa * a + wb * b + wc * c + bias in 32-bit lanes for 16 words each; the
// halves come in unpack order, which NarrowWords puts back. All weights and
// the bias fit in int16.
struct Dwords {
    __m256i lo, hi;
};
KP_AVX2 inline Dwords Dot3(__m256i a, __m256i b, __m256i c, int16_t wa, int16_t wb, int16_t wc,
                           int16_t bias) {
    const __m256i wab =
        _mm256_setr_epi16(wa, wb, wa, wb, wa, wb, wa, wb, wa, wb, wa, wb, wa, wb, wa, wb);
    const __m256i wc1 = _mm256_setr_epi16(wc, bias, wc, bias, wc, bias, wc, bias, wc, bias, wc,
                                          bias, wc, bias, wc, bias);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i c1lo = _mm256_unpacklo_epi16(c, one), c1hi = _mm256_unpackhi_epi16(c, one);
    return {_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wab),
                             _mm256_madd_epi16(c1lo, wc1)),
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wab),
                             _mm256_madd_epi16(c1hi, wc1))};
}

// (Dot3 ...) >> n as 16 words.
KP_AVX2 inline __m256i Dot3Shift(__m256i a, __m256i b, __m256i c, int16_t wa, int16_t wb,
                                 int16_t wc, int16_t bias, int n) {
    const Dwords d = Dot3(a, b, c, wa, wb, wc, bias);
    const __m128i count = _mm_cvtsi32_si128(n);
    return NarrowWords(_mm256_sra_epi32(d.lo, count), _mm256_sra_epi32(d.hi, count));
}

// (a * w + 8192) >> 14 for |a| <= 512 and |w| < 16384.
KP_AVX2 inline __m256i MulRound14(__m256i a, int16_t w) {
    return _mm256_mulhrs_epi16(a, _mm256_set1_epi16(static_cast<int16_t>(2 * w)));
}

// ----------------------------------------------------------- the kernels

// Runs op on groups of 16 pixels and the reference kernel on the rest. op
// takes the group's source and destination bytes.
template <typename Op>
KP_AVX2 inline void Groups(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                           int32_t width, int32_t rows, int32_t srcBytes, int32_t dstBytes,
                           ColorKernel ref, int32_t pixelStep, int32_t bi, Op op) {
    const int32_t bulk = Bulk(width, 16);
    for (int32_t y = 0; y < rows && bulk > 0; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < bulk; x += 16, s += 16 * srcBytes, d += 16 * dstBytes) op(s, d);
    }
    if (bulk < width)
        ref(src + ptrdiff_t{bulk} * srcBytes, srcStep, dst + ptrdiff_t{bulk} * dstBytes, dstStep,
            width - bulk, rows, pixelStep, bi);
}

}  // namespace kovela::ops::x86
