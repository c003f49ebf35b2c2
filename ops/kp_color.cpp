// Colour conversion between channel layouts and colour spaces.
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
