// Colour conversion between channel layouts and colour spaces, and the tone
// operations: brightness and contrast, saturation, mean.
#include <cmath>

#include "kovela.h"
#include "kp_color_kernels.h"
#include "kp_error.h"
#include "kp_ops.h"

using namespace kovela::ops;

namespace {

// Channel counts as bits: bit n allows n channels.
constexpr uint8_t C1 = 1 << 1, C3 = 1 << 3, C4 = 1 << 4, C34 = C3 | C4;

// One row of the code table. The pixel step that the kernel gets is the
// destination's channel count for kernels that write colour, else the
// source's.
struct Conversion {
    uint8_t srcChannels, dstChannels;
    ColorKernel ColorKernels::*kernel;
    int8_t bi;
    bool writesColour;
};

using K = ColorKernels;
constexpr Conversion kConversions[48] = {
    {C3, C4, &K::bgrToBgra, 0, false},        // 0
    {C34, C3, &K::toBgr24, 0, false},         // 1
    {C3, C4, &K::bgrToBgra, 2, false},        // 2
    {C34, C3, &K::toBgr24, 2, false},         // 3
    {C34, C3, &K::toBgr24, 2, false},         // 4
    {C4, C4, &K::swapRedBlue32, 0, false},    // 5
    {C34, C1, &K::bgrToGray, 0, false},       // 6
    {C34, C1, &K::bgrToGray, 2, false},       // 7
    {C1, C34, &K::grayToBgr, 0, true},        // 8
    {C1, C34, &K::grayToBgr, 0, true},        // 9
    {C34, C1, &K::bgrToGray, 0, false},       // 10
    {C34, C1, &K::bgrToGray, 2, false},       // 11
    {C34, C3, &K::bgrToYCrCb, 0, false},      // 12
    {C34, C3, &K::bgrToYCrCb, 2, false},      // 13
    {C3, C34, &K::yCrCbToBgr, 0, true},       // 14
    {C3, C34, &K::yCrCbToBgr, 2, true},       // 15
    {C34, C3, &K::bgrToHsv, 0, false},        // 16
    {C34, C3, &K::bgrToHsv, 2, false},        // 17
    {C34, C3, &K::bgrToLab, 0, false},        // 18
    {C34, C3, &K::bgrToLab, 2, false},        // 19
    {C34, C3, &K::bgrToLuv, 0, false},        // 20
    {C34, C3, &K::bgrToLuv, 2, false},        // 21
    {C34, C3, &K::bgrToHls, 0, false},        // 22
    {C34, C3, &K::bgrToHls, 2, false},        // 23
    {C3, C34, &K::hsvToBgr, 0, true},         // 24
    {C3, C34, &K::hsvToBgr, 2, true},         // 25
    {C3, C34, &K::labToBgr, 0, true},         // 26
    {C3, C34, &K::labToBgr, 2, true},         // 27
    {C3, C34, &K::luvToBgr, 0, true},         // 28
    {C3, C34, &K::luvToBgr, 2, true},         // 29
    {C3, C34, &K::hlsToBgr, 0, true},         // 30
    {C3, C34, &K::hlsToBgr, 2, true},         // 31
    {C34, C3, &K::bgrToXyz, 0, false},        // 32
    {C34, C3, &K::bgrToXyz, 2, false},        // 33
    {C3, C34, &K::xyzToBgr, 0, true},         // 34
    {C3, C34, &K::xyzToBgr, 2, true},         // 35
    {C3, C4, &K::bgrToCmyk, 0, false},        // 36
    {C3, C4, &K::bgrToCmyk, 2, false},        // 37
    {C4, C34, &K::cmykToBgr, 0, true},        // 38
    {C4, C34, &K::cmykToBgr, 2, true},        // 39
    {C34, C1, &K::bgrToGrayByMax, 0, false},  // 40
    {C34, C1, &K::bgrToGrayByMax, 2, false},  // 41
    {C34, C1, &K::bgrToGrayByMax, 0, false},  // 42
    {C34, C1, &K::bgrToGrayByMax, 2, false},  // 43
    {C34, C1, &K::bgrToGrayByMax, 0, false},  // 44
    {C34, C1, &K::bgrToGrayByMax, 2, false},  // 45
    {C34, C1, &K::bgrToGrayByMax, 0, false},  // 46
    {C34, C1, &K::bgrToGrayByMax, 2, false},  // 47
};

bool Allows(uint8_t channels, int32_t cns) { return cns >= 0 && cns < 8 && (channels >> cns) & 1; }

}  // namespace

extern "C" KP_API void kp_ConvertColor(const KpImage *src, KpImage *dst, int32_t code) {
    if (!src || !dst) return;
    if (!SameSize(src, dst)) {
        KP_REPORT(KP_STS_UNMATCHED_SIZES, "kp_ConvertColor", "");
        return;
    }
    // Callers see the attributes even on a bad code or channel count.
    CopyAttributes(src, dst);
    if (static_cast<uint32_t>(code) > 47) {
        KP_REPORT(KP_STS_BAD_FLAG, "kp_ConvertColor", "Unknown/unsupported color conversion code");
        return;
    }
    const Conversion &c = kConversions[code];
    if (!Allows(c.srcChannels, src->cns) || !Allows(c.dstChannels, dst->cns)) {
        KP_REPORT(KP_STS_BAD_NUM_CHANNELS, "kp_ConvertColor",
                  "Incorrect number of channels for this conversion code");
        return;
    }
    (ActiveColorKernels().*c.kernel)(src->data, src->step, dst->data, dst->step, src->w, src->h,
                                     c.writesColour ? dst->cns : src->cns, c.bi);
}

// ------------------------------------------------------------------- tone

namespace {

// trunc(v) limited to 0-255, for any float: the limits are applied before
// the conversion, which is then always in range.
uint8_t TruncSaturate(float v) {
    if (v >= 255.0f) return 255;
    if (!(v >= 1.0f)) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// floor(v) made at most 255, and 0 unless it is greater than 0 (NaN too).
uint8_t FloorClamp(double v) {
    if (v >= 255.0) return 255;
    if (!(v >= 1.0)) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(v));  // v >= 1: trunc is the floor
}

// floor(v) as a 32-bit integer, limited to that range; NaN gives 0.
int64_t FloorToInt32(double v) {
    if (!(v == v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int64_t>(std::floor(v));
}

// The brightness/contrast table of kp_Light, in single precision. The sums
// with the integer arguments are taken in 64 bits, which gives the 32-bit
// results wherever those do not overflow.
void LightTable(int32_t brightness, int32_t contrast, uint8_t table[256]) {
    const float f = static_cast<float>(int64_t{contrast} + 100) / 100.0f;
    const float base = static_cast<float>(int64_t{brightness} + 128);
    for (int32_t i = 0; i < 256; ++i)
        table[i] = TruncSaturate((static_cast<float>(i - 128) * f + base) + 0.5f);
}

// The table of kp_LightEx: b limited to -100..100, the contrast scaled to
// c in single precision, then one of four regimes in double precision.
void LightExTable(int32_t brightness, int32_t contrast, double pivot, uint8_t table[256]) {
    const int32_t b = brightness < -100 ? -100 : brightness > 100 ? 100 : brightness;
    // Beyond -255 and 255 the regimes do not change, so c is limited there
    // before it becomes an integer.
    float cf = std::floor(static_cast<float>(contrast) * 255.0f / 100.0f + 0.5f);
    cf = cf < -255.0f ? -255.0f : cf > 255.0f ? 255.0f : cf;
    const int32_t c = static_cast<int32_t>(cf);
    const int64_t p = FloorToInt32(pivot + 0.5);
    constexpr double kNear255th = 0.00392157;
    if (c <= -255) {
        const int64_t v = p + b;
        const uint8_t e = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        for (int32_t i = 0; i < 256; ++i) table[i] = e;
    } else if (c < 0) {
        for (int32_t i = 0; i < 256; ++i)
            table[i] = FloorClamp(((i - pivot) * c * kNear255th + i) + b);
    } else if (c >= 255) {
        for (int32_t i = 0; i < 256; ++i) table[i] = int64_t{i} + b >= p ? 255 : 0;
    } else {
        const double k = 65536.0 / (255 - c) - 255.0;
        for (int32_t i = 0; i < 256; ++i) {
            const double x = i + b;
            table[i] = FloorClamp(((x - pivot) * k) * kNear255th + x + 0.5);
        }
    }
}

// The chroma table of kp_Saturate; the product is taken in 64 bits, which
// gives the 32-bit results wherever those do not overflow.
void SaturationTable(int32_t amount, uint8_t table[256]) {
    for (int32_t i = 0; i < 256; ++i) {
        const int64_t p = (int64_t{amount} + 100) * (i - 128);
        table[i] = TruncSaturate(static_cast<float>(p) / 100.0f + 128.5f);
    }
}

// The checks that kp_Light, kp_LightEx and kp_Saturate share; reports name
// the caller through the macro at each call.
#define KP_CHECK_TONE_PAIR(routine, src, dst)                 \
    do {                                                      \
        if (!SameChannels(src, dst)) {                        \
            KP_REPORT(KP_STS_UNMATCHED_FORMATS, routine, ""); \
            return;                                           \
        }                                                     \
        if (!SameSize(src, dst)) {                            \
            KP_REPORT(KP_STS_UNMATCHED_SIZES, routine, "");   \
            return;                                           \
        }                                                     \
    } while (0)

}  // namespace

extern "C" {

KP_API void kp_Light(const KpImage *src, KpImage *dst, int32_t brightness, int32_t contrast) {
    if (!src) return;
    if (!dst) dst = const_cast<KpImage *>(src);  // in place
    KP_CHECK_TONE_PAIR("kp_Light", src, dst);
    if (src != dst) CopyAttributes(src, dst);
    uint8_t table[256];
    LightTable(brightness, contrast, table);
    kp_LUT(src, dst, table, 1);
}

KP_API void kp_LightEx(const KpImage *src, KpImage *dst, int32_t brightness, int32_t contrast,
                       double pivot) {
    if (!src) return;
    if (brightness == 0 && contrast == 0) {
        // No change: nothing to do in place; a separate destination receives
        // the source as kp_Light(0, 0) gives it.
        if (!dst || dst == src) return;
        KP_CHECK_TONE_PAIR("kp_LightEx", src, dst);
        CopyAttributes(src, dst);
        uint8_t identity[256];
        for (int32_t i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
        kp_LUT(src, dst, identity, 1);
        return;
    }
    if (!dst) dst = const_cast<KpImage *>(src);
    KP_CHECK_TONE_PAIR("kp_LightEx", src, dst);
    if (src != dst) CopyAttributes(src, dst);
    uint8_t table[256];
    LightExTable(brightness, contrast, pivot, table);
    kp_LUT(src, dst, table, 1);
}

KP_API void kp_Saturate(const KpImage *src, KpImage *dst, int32_t amount) {
    if (!src || src->cns == 1) return;
    if (!dst) dst = const_cast<KpImage *>(src);
    KP_CHECK_TONE_PAIR("kp_Saturate", src, dst);
    // A pixel of fewer than three bytes has no red to read.
    if (src->cns < 3) {
        KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Saturate", "");
        return;
    }
    if (src != dst) CopyAttributes(src, dst);
    uint8_t table[256];
    SaturationTable(amount, table);
    ActiveColorKernels().saturate(src->data, src->step, dst->data, dst->step, src->w, src->h,
                                  src->cns, table);
}

KP_API double kp_Mean(const KpImage *img) {
    if (!img) return 0.0;
    int64_t sum;
    if (img->cns == 1) {
        sum = ActiveColorKernels().sumBytes(img->data, img->step, img->w, img->h, 1);
    } else if (img->cns >= 3) {
        sum = ActiveColorKernels().sumLuma(img->data, img->step, img->w, img->h, img->cns);
    } else {
        // A pixel of fewer than three bytes has no red to read.
        KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Mean", "");
        return 0.0;
    }
    // No pixels: 0 / 0, NaN.
    return static_cast<double>(sum) / static_cast<double>(int64_t{img->w} * img->h);
}

}  // extern "C"

#undef KP_CHECK_TONE_PAIR
