// Pixel planes and lane arithmetic that the AVX2 colour kernels share.
// Include only where AVX2 code is being built (after #pragma GCC target),
// and run only on processors that have it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kp_color_kernels.h"
#include "kp_simd_x86.h"

namespace kovela::ops::x86 {

// ------------------------------------------------------------ pixel planes

// The first three bytes of 16 pixels as planes: c0 holds byte 0 of each.
struct Planes {
    __m128i c0, c1, c2;
};

// 16 pixels of pixelStep (3 or 4) bytes; reads 48 or 64 bytes. With 4-byte
// pixels, *byte3 (when given) receives the plane of bytes 3.
KP_AVX2 inline Planes LoadPixels(const uint8_t *s, int32_t pixelStep, __m128i *byte3 = nullptr) {
    __m128i p[4];
    if (pixelStep == 3) {
        LoadPlanes3(s, p);
    } else {
        LoadPlanes4(s, p);
        if (byte3) *byte3 = p[3];
    }
    return {p[0], p[1], p[2]};
}

// 16 pixels of 3 bytes.
KP_AVX2 inline void StorePixels3(uint8_t *d, const Planes &p) { StorePlanes3(d, p.c0, p.c1, p.c2); }

// 16 pixels of 4 bytes, byte 3 taken from `alpha`.
KP_AVX2 inline void StorePixels4(uint8_t *d, const Planes &p, __m128i alpha) {
    StorePlanes4(d, p.c0, p.c1, p.c2, alpha);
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
