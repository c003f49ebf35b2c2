// The colour spaces that go through single-precision floating point: Luv and
// HLS from colour, and colour from HSV, Lab, Luv and HLS. Every float
// operation is rounded on its own, in the order written (the build keeps the
// compiler from fusing or reordering them).
#include <cstring>

#include "kp_color_kernels.h"
#include "kp_ops.h"

namespace kovela::ops {

const int32_t HueSectorTable[6][3] = {{1, 3, 0}, {1, 0, 2}, {3, 0, 1},
                                      {0, 2, 1}, {0, 1, 3}, {2, 1, 0}};

namespace {

constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kInv60 = 1.0f / 60.0f;
constexpr float kInv116 = 1.0f / 116.0f;

// Float pixels are addressed through byte steps, as the image rows are.
inline const float *Advance(const float *p, ptrdiff_t bytes) {
    return reinterpret_cast<const float *>(reinterpret_cast<const uint8_t *>(p) + bytes);
}
inline float *Advance(float *p, ptrdiff_t bytes) {
    return reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(p) + bytes);
}

// Hue in degrees to a sector 0-5 and the fraction f within it.
inline int32_t HueSector(float hue, float *f) {
    float m = hue * kInv60;
    while (m < 0.0f) m += 6.0f;
    // Also after the additions: m + 6 may round up to 6 itself.
    while (m >= 6.0f) m -= 6.0f;
    const int32_t sector = static_cast<int32_t>(m);  // m >= 0: the floor
    *f = m - static_cast<float>(sector);
    return sector;
}

// Blue, green and red from the four terms through the sector's row.
inline void PutSector(const float t[4], int32_t sector, float *d, int32_t pixelStep, int32_t bi) {
    const int32_t *row = HueSectorTable[sector];
    const float b = t[row[0]], g = t[row[1]], r = t[row[2]];
    d[bi] = b;
    d[1] = g;
    d[bi ^ 2] = r;
    if (pixelStep == 4) d[3] = 0.0f;
}

inline void PutColour(float b, float g, float r, float *d, int32_t pixelStep, int32_t bi) {
    d[bi] = b;
    d[1] = g;
    d[bi ^ 2] = r;
    if (pixelStep == 4) d[3] = 0.0f;
}

const ChannelScale kToLuv = {
    2.55f, 0.0f, 255.0f / 354.0f, 34170.0f / 354.0f, 255.0f / 256.0f, 35700.0f / 256.0f};
const ChannelScale kToHls = {0.5f, 0.0f, 255.0f, 0.0f, 255.0f, 0.0f};
const ChannelScale kFromHsv = {2.0f, 0.0f, kInv255, 0.0f, 1.0f, 0.0f};
const ChannelScale kFromLab = {100.0f / 255.0f, 0.0f, 1.0f, -128.0f, 1.0f, -128.0f};
const ChannelScale kFromLuv = {100.0f / 255.0f, 0.0f,   354.0f / 255.0f, -134.0f,
                               256.0f / 255.0f, -140.0f};
const ChannelScale kFromHls = {2.0f, 0.0f, kInv255, 0.0f, kInv255, 0.0f};

}  // namespace

// ------------------------------------------------------------- cube root

float FastCubeRoot(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    if ((bits & 0x7FFFFFFFu) == 0) return 0.0f;
    const uint32_t sign = bits & 0x80000000u;
    const int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF) - 127;
    const int32_t q = e - 3 * (e / 3);
    const int32_t s = q < 0 ? q : q - 3;  // e - s is a multiple of 3
    const uint32_t frBits = (static_cast<uint32_t>(s + 127) << 23) | (bits & 0x7FFFFFu);
    float fr;
    std::memcpy(&fr, &frBits, 4);  // in [0.125, 1)
    const double f = fr;
    const double num = (((45.2548339756803 * f + 192.2798368355061) * f + 119.16548242855816) * f +
                        13.432501390862399) *
                           f +
                       0.16361612265857542;
    const double den =
        (((14.808840932191346 * f + 151.97140510444356) * f + 168.52544141015682) * f +
         33.99059413502156) *
            f +
        1.0;
    const float c = static_cast<float>(num / den);
    uint32_t cBits;
    std::memcpy(&cBits, &c, 4);
    // The exponent and the sign go back by integer addition on the pattern.
    cBits += static_cast<uint32_t>((e - s) / 3) << 23;
    cBits += sign;
    float r;
    std::memcpy(&r, &cBits, 4);
    return r;
}

// -------------------------------------------------------- float routines

void HsvToBgrFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < height; ++y) {
        const float *s = Advance(src, y * srcStep);
        float *d = Advance(dst, y * dstStep);
        for (int32_t x = 0; x < width; ++x, s += 3, d += pixelStep) {
            const float h = s[0], sat = s[1], v = s[2];
            if (sat == 0.0f) {
                PutColour(v, v, v, d, pixelStep, bi);
                continue;
            }
            float f;
            const int32_t sector = HueSector(h, &f);
            const float t[4] = {v, (1.0f - sat) * v, (1.0f - sat * f) * v,
                                (1.0f - (1.0f - f) * sat) * v};
            PutSector(t, sector, d, pixelStep, bi);
        }
    }
}

void HlsToBgrFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < height; ++y) {
        const float *s = Advance(src, y * srcStep);
        float *d = Advance(dst, y * dstStep);
        for (int32_t x = 0; x < width; ++x, s += 3, d += pixelStep) {
            const float h = s[0], l = s[1], sat = s[2];
            if (sat == 0.0f) {
                PutColour(l, l, l, d, pixelStep, bi);
                continue;
            }
            const float p2 = l <= 0.5f ? (sat + 1.0f) * l : (sat + l) - sat * l;
            const float p1 = (l + l) - p2;
            float f;
            const int32_t sector = HueSector(h, &f);
            const float t[4] = {p2, p1, (1.0f - f) * (p2 - p1) + p1, (p2 - p1) * f + p1};
            PutSector(t, sector, d, pixelStep, bi);
        }
    }
}

void BgrToHlsFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < height; ++y) {
        const float *s = Advance(src, y * srcStep);
        float *d = Advance(dst, y * dstStep);
        for (int32_t x = 0; x < width; ++x, s += pixelStep, d += 3) {
            const float b = s[bi], g = s[1], r = s[bi ^ 2];
            float vmax = b > g ? b : g;
            vmax = vmax > r ? vmax : r;
            float vmin = b < g ? b : g;
            vmin = vmin < r ? vmin : r;
            const float diff = vmax - vmin;
            const float l = (vmin + vmax) * 0.5f;
            float h = 0.0f, sat = 0.0f;
            if (diff > 0x1p-23f) {
                sat = l < 0.5f ? diff / (vmax + vmin) : diff / ((2.0f - vmax) - vmin);
                const float k = 60.0f / diff;
                if (vmax == r)
                    h = (g - b) * k;
                else if (vmax == g)
                    h = (b - r) * k + 120.0f;
                else
                    h = (r - g) * k + 240.0f;
                if (h < 0.0f) h += 360.0f;
            }
            d[0] = h;
            d[1] = l;
            d[2] = sat;
        }
    }
}

void LabToBgrFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < height; ++y) {
        const float *s = Advance(src, y * srcStep);
        float *d = Advance(dst, y * dstStep);
        for (int32_t x = 0; x < width; ++x, s += 3, d += pixelStep) {
            const float l = s[0], a = s[1], bb = s[2];
            const float fy = (l + 16.0f) * kInv116;
            const float fx = a * 0.002f + fy;
            const float fz = fy - bb * 0.005f;
            const float cy = (fy * fy) * fy;
            const float cx = fx * (fx * fx);
            const float cz = fz * (fz * fz);
            const float b = (cx * 0.052890975f - cy * 0.204043f) + cz * 1.1511515f;
            const float g = (cy * 1.875991f - cx * 0.921235f) + cz * 0.04524426f;
            const float r = (cx * 3.0799327f - cy * 1.53715f) - cz * 0.542782f;
            PutColour(b, g, r, d, pixelStep, bi);
        }
    }
}

void BgrToLuvFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < height; ++y) {
        const float *s = Advance(src, y * srcStep);
        float *d = Advance(dst, y * dstStep);
        for (int32_t x = 0; x < width; ++x, s += pixelStep, d += 3) {
            const float b = s[bi], g = s[1], r = s[bi ^ 2];
            const float cx = (b * 0.180423f + g * 0.35758f) + r * 0.412453f;
            const float cy = (b * 0.072169f + g * 0.71516f) + r * 0.212671f;
            const float cz = (g * 0.119193f + b * 0.950227f) + r * 0.019334f;
            if (cx == 0.0f && cy == 0.0f && cz == 0.0f) {
                d[0] = d[1] = d[2] = 0.0f;
                continue;
            }
            const float l = cy > 0.008856f ? FastCubeRoot(cy) * 116.0f - 16.0f : cy * 903.3f;
            const float rd = 1.0f / ((cy * 15.0f + cx) + cz * 3.0f);
            const float l13 = l * 13.0f;
            d[0] = l;
            d[1] = ((cx * 4.0f) * rd - 0.19793943f) * l13;
            d[2] = ((cy * 9.0f) * rd - 0.46831095f) * l13;
        }
    }
}

void LuvToBgrFloat(const float *src, ptrdiff_t srcStep, float *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t height, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < height; ++y) {
        const float *s = Advance(src, y * srcStep);
        float *d = Advance(dst, y * dstStep);
        for (int32_t x = 0; x < width; ++x, s += 3, d += pixelStep) {
            const float l = s[0], u = s[1], v = s[2];
            float cy, lk;
            if (l >= 8.0f) {
                const float t = (l + 16.0f) * kInv116;
                cy = (t * t) * t;
                lk = l;
            } else {
                cy = l * 0.001107052f;
                lk = l > 0.001f ? l : 0.001f;
            }
            const float k = 1.0f / (lk * 13.0f);
            const float up = k * u + 0.19793943f;
            const float vp = k * v + 0.46831095f;
            const float cx = ((up * 2.25f) * cy) / vp;
            const float cz = (((12.0f - up * 3.0f) - vp * 20.0f) * cy) / (vp * 4.0f);
            const float b = (cx * 0.055648f - cy * 0.204043f) + cz * 1.057311f;
            const float g = (cy * 1.875991f - cx * 0.969256f) + cz * 0.041556f;
            const float r = (cx * 3.240479f - cy * 1.53715f) - cz * 0.498535f;
            PutColour(b, g, r, d, pixelStep, bi);
        }
    }
}

// --------------------------------------------------------------- drivers

void ConvertToBgrViaFloat(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                          int32_t width, int32_t height, int32_t dstPixelStep, int32_t bi,
                          FloatRoutine routine, const ChannelScale &scale, bool x255) {
    alignas(32) float buf[3 * kFloatBlock];
    const float sc[3] = {scale.scale0, scale.scale1, scale.scale2};
    const float off[3] = {scale.offset0, scale.offset1, scale.offset2};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x0 = 0; x0 < width; x0 += kFloatBlock) {
            const int32_t n = width - x0 < kFloatBlock ? width - x0 : kFloatBlock;
            const uint8_t *sb = s + ptrdiff_t{x0} * 3;
            for (int32_t i = 0; i < 3 * n; ++i)
                buf[i] = static_cast<float>(sb[i]) * sc[i % 3] + off[i % 3];
            routine(buf, 0, buf, 0, n, 1, 3, bi);
            uint8_t *db = d + ptrdiff_t{x0} * dstPixelStep;
            for (int32_t i = 0; i < n; ++i, db += dstPixelStep) {
                for (int32_t k = 0; k < 3; ++k) {
                    double v = buf[3 * i + k];
                    if (x255) v *= 255.0;
                    db[k] = RoundSaturateByte(v);
                }
                if (dstPixelStep == 4) db[3] = 0;
            }
        }
    }
}

void ConvertFromBgrViaFloat(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                            int32_t width, int32_t height, int32_t srcPixelStep, int32_t bi,
                            FloatRoutine routine, const ChannelScale &scale) {
    alignas(32) float buf[3 * kFloatBlock];
    const float sc[3] = {scale.scale0, scale.scale1, scale.scale2};
    const float off[3] = {scale.offset0, scale.offset1, scale.offset2};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x0 = 0; x0 < width; x0 += kFloatBlock) {
            const int32_t n = width - x0 < kFloatBlock ? width - x0 : kFloatBlock;
            const uint8_t *sb = s + ptrdiff_t{x0} * srcPixelStep;
            for (int32_t i = 0; i < n; ++i, sb += srcPixelStep)
                for (int32_t k = 0; k < 3; ++k)
                    buf[3 * i + k] = static_cast<float>(sb[k]) * kInv255;
            routine(buf, 0, buf, 0, n, 1, 3, bi);
            uint8_t *db = d + ptrdiff_t{x0} * 3;
            for (int32_t i = 0; i < 3 * n; ++i)
                db[i] = RoundSaturateByte(buf[i] * sc[i % 3] + off[i % 3]);
        }
    }
}

// ----------------------------------------------------------- row kernels

void ConvertBgrToLuv(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    ConvertFromBgrViaFloat(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, BgrToLuvFloat,
                           kToLuv);
}

void ConvertBgrToHls(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    ConvertFromBgrViaFloat(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, BgrToHlsFloat,
                           kToHls);
}

void ConvertHsvToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    ConvertToBgrViaFloat(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, HsvToBgrFloat,
                         kFromHsv, false);
}

void ConvertLabToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    ConvertToBgrViaFloat(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, LabToBgrFloat,
                         kFromLab, true);
}

void ConvertLuvToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    ConvertToBgrViaFloat(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, LuvToBgrFloat,
                         kFromLuv, true);
}

void ConvertHlsToBgr(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                     int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    ConvertToBgrViaFloat(src, srcStep, dst, dstStep, width, rows, pixelStep, bi, HlsToBgrFloat,
                         kFromHls, true);
}

}  // namespace kovela::ops
