// kp_ConvertFormat from any bytes into a growing memory block, through the
// writer that the last byte picks among those with line mode.
#include "kp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kovela_fuzz::Setup();
    static const char16_t *const kExtensions[] = {u"bmp", u"jpg", u"tif"};
    const char16_t *ext = kExtensions[size ? data[size - 1] % 3 : 0];

    KpStreamDesc src = kovela_fuzz::MemDesc(data, size);
    // Pictures beyond the image budget are left out, as loads refuse them:
    // row by row they would take as long as the claimed size makes them
    // (and the TIFF writer buffers a bilevel page as one strip).
    KpImageInfo info{};
    if (kp_GetImageInfoFromStream(&src, &info, nullptr, 0) == 0 &&
        uint64_t(info.w > 0 ? info.w : 0) * uint64_t(info.h > 0 ? info.h : 0) *
                uint64_t(info.cns > 0 ? info.cns : 0) >
            kovela_fuzz::kImageBudget)
        return 0;
    kovela_fuzz::MemSink dst;
    kp_ConvertFormat(&src, dst.desc(), ext, nullptr, nullptr, 0);
    return 0;
}
