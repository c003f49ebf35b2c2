// What every image operation shares: record checks, addressing, the two
// rectangle clips, rounding and saturation.
//
// Reporting. A failure is reported where it is found, then the operation
// returns its failure value:
//     KP_REPORT(KP_STS_UNMATCHED_SIZES, "kp_Copy", "");   // empty message
//     KP_REPORT(KP_STS_BAD_ARG, "kp_Split", "Either all output planes ...");
// The routine is the name the caller sees; an operation that runs through a
// view-taking export (kp_FillRect -> kp_Fill) lets the callee report under its
// own name. The helpers below only test and compute: they never report, so
// that every report carries the line of its own statement.
//
// Row kernels take (source first byte, source row step, destination first
// byte, destination row step, width, rows, extras...), walk the rows top to
// bottom by each image's own step (which may be negative), and do nothing for
// a width or row count below 1. They never touch the bytes of a row beyond
// the width, and a fast form always gives the bytes of its reference form.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <cmath>
#endif

#include "kovela.h"
#include "kp_error.h"

namespace kovela::ops {

// ------------------------------------------------------------ record checks
// NULL records are the caller's first test; these assume valid records.

// Equal channel counts (else -205 in most operations).
inline bool SameChannels(const KpImage *a, const KpImage *b) { return a->cns == b->cns; }

// Equal widths and equal heights (else -209).
inline bool SameSize(const KpImage *a, const KpImage *b) { return a->w == b->w && a->h == b->h; }

// 1, 3 or 4 channels: the counts that have pixel kernels (else -210).
inline bool IsPixelChannelCount(int32_t cns) { return cns == 1 || cns == 3 || cns == 4; }

// At least one column and one row.
inline bool HasPixels(const KpImage *img) { return img->w > 0 && img->h > 0; }

// Copies the five attributes xd, yd, bpp, n and q; nothing else.
inline void CopyAttributes(const KpImage *from, KpImage *to) {
    to->xd = from->xd;
    to->yd = from->yd;
    to->bpp = from->bpp;
    to->n = from->n;
    to->q = from->q;
}

// ---------------------------------------------------------------- addressing

// Pixel bytes of one row, w * cns, in 64 bits; below 1 means nothing to touch.
inline int64_t RowBytes(const KpImage *img) { return int64_t{img->w} * img->cns; }

// First byte of pixel (x, y): data + y * step + x * cns. The offset is taken in
// 64 bits, which equals the record's 32-bit product wherever that is defined.
inline uint8_t *PixelAt(const KpImage *img, int32_t x, int32_t y) {
    return img->data + (ptrdiff_t{y} * img->step + ptrdiff_t{x} * img->cns);
}

// The whole buffer, step * h bytes, pad included: the product as a 32-bit
// record can hold it, or 0 when it is not a positive 32-bit value (a bottom-up
// step, a negative height, a product that overflows).
inline int64_t BufferBytes(const KpImage *img) {
    const int64_t bytes = int64_t{img->step} * img->h;
    return bytes > 0 && bytes <= INT32_MAX ? bytes : 0;
}

// --------------------------------------------------------------------- clips

// The cutting clip of the block transfer (kp_BitBlt, kp_AlphaBlend). Its first
// step: an origin at or beyond the far edge of its image makes the call a
// silent no-op, tested before the operation's channel rule.
inline bool BlitOriginOutside(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t sx,
                              int32_t sy, int32_t dx, int32_t dy) {
    return sx >= srcW || sy >= srcH || dx >= dstW || dy >= dstH;
}

// The transfer that the cutting clip leaves: width x height pixels from source
// pixel (srcX, srcY) to destination pixel (dstX, dstY).
struct BlitRect {
    int32_t srcX, srcY, dstX, dstY, width, height;
};

// The rest of the cutting clip, after the channel rule: the request (sx, sy,
// width, height) -> (dx, dy) cut to the part inside both images; a negative
// origin cuts the rectangle, it does not move it. False when nothing remains
// (also for a width or height below 1). Intermediates are 64-bit, so no origin
// or size overflows.
inline bool ClipBlit(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t sx, int32_t sy,
                     int32_t width, int32_t height, int32_t dx, int32_t dy, BlitRect *out) {
    auto min = [](int64_t a, int64_t b) { return a < b ? a : b; };
    auto max = [](int64_t a, int64_t b) { return a > b ? a : b; };
    const int64_t w1 = min(width, int64_t{srcW} - sx);
    int64_t t = max(0, -int64_t{sx});
    if (w1 - t < 1) return false;
    const int64_t h1 = min(height, int64_t{srcH} - sy);
    int64_t u = max(0, -int64_t{sy});
    if (h1 - u < 1) return false;
    t = max(t, -int64_t{dx});
    const int64_t w = min(int64_t{dstW} - dx, w1) - t;
    if (w < 1) return false;
    u = max(u, -int64_t{dy});
    const int64_t h = min(int64_t{dstH} - dy, h1) - u;
    if (h < 1) return false;
    *out = {static_cast<int32_t>(sx + t), static_cast<int32_t>(sy + u),
            static_cast<int32_t>(dx + t), static_cast<int32_t>(dy + u),
            static_cast<int32_t>(w),      static_cast<int32_t>(h)};
    return true;
}

// The moving clip of the rectangle views (kp_RepeatRect, kp_FillRect,
// kp_ResizeRect): the origin is moved into the image (negative -> 0, at or
// beyond the far edge -> the last column or row), then the size is cut at the
// far edge. On success *view is a copy of *img with w, h and data of the
// rectangle and img's step and other fields; it owns nothing and is never
// released. False, with *view untouched, when img has no pixels or the clipped
// width or height is below 1.
inline bool RectangleView(const KpImage *img, int32_t x, int32_t y, int32_t w, int32_t h,
                          KpImage *view) {
    const int32_t imgW = img->w, imgH = img->h;
    if (imgW < 1 || imgH < 1) return false;
    int32_t x0 = x > 0 ? x : 0;
    if (x0 >= imgW) x0 = imgW - 1;
    int32_t y0 = y > 0 ? y : 0;
    if (y0 >= imgH) y0 = imgH - 1;
    const int32_t w1 = w < imgW - x0 ? w : imgW - x0;
    const int32_t h1 = h < imgH - y0 ? h : imgH - y0;
    if (w1 < 1 || h1 < 1) return false;
    *view = *img;
    view->w = w1;
    view->h = h1;
    view->data = PixelAt(img, x0, y0);
    return true;
}

// ---------------------------------------------------- rounding, saturation

// Nearest integer, ties to even (the processor's rounding mode, which is
// nearest-even unless the host changed it). |v| >= 2^31 and NaN give
// INT32_MIN, never undefined behaviour.
inline int32_t RoundHalfEven(double v) {
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    return v > -2147483648.5 && v < 2147483647.5 ? static_cast<int32_t>(std::nearbyint(v))
                                                 : INT32_MIN;
#endif
}

inline int32_t RoundHalfEven(float v) {
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return RoundHalfEven(static_cast<double>(v));
#endif
}

// v limited to 0-255.
inline uint8_t SaturateByte(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// v rounded (ties to even), then limited to 0-255; any v, NaN gives 0.
inline uint8_t RoundSaturateByte(double v) {
    if (v >= 255.0) return 255;
    if (!(v > 0.0)) return 0;
    return static_cast<uint8_t>(RoundHalfEven(v));
}

inline uint8_t RoundSaturateByte(float v) {
    if (v >= 255.0f) return 255;
    if (!(v > 0.0f)) return 0;
    return static_cast<uint8_t>(RoundHalfEven(v));
}

}  // namespace kovela::ops
