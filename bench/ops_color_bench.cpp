// Colour conversions and saturation on a 3840 x 2160 image, one thread. Every
// benchmark reports "Mpix/s", megapixels converted per second; the "ref"
// variants run the reference kernels of the same conversion for comparison.
#include <benchmark/benchmark.h>

#include "kovela.h"
#include "kp_bench_support.h"
#include "kp_color_kernels.h"

namespace {

constexpr int32_t kW = 3840, kH = 2160;

KpImage *NewImage(int32_t cns, uint32_t seed) {
    return kovela::bench::NewRandomImage(kW, kH, cns, seed);
}

void Report(benchmark::State &state) {
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kW) * kH / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void Convert(benchmark::State &state, int32_t code, int32_t srcCns, int32_t dstCns) {
    KpImage *src = NewImage(srcCns, 1), *dst = NewImage(dstCns, 2);
    for (auto _ : state) {
        kp_ConvertColor(src, dst, code);
        benchmark::ClobberMemory();
    }
    Report(state);
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
}

void ConvertRef(benchmark::State &state, kovela::ops::ColorKernel kovela::ops::ColorKernels::*k,
                int32_t srcCns, int32_t dstCns, int32_t pixelStep, int32_t bi) {
    KpImage *src = NewImage(srcCns, 1), *dst = NewImage(dstCns, 2);
    const kovela::ops::ColorKernel kernel = kovela::ops::ReferenceColorKernels().*k;
    for (auto _ : state) {
        kernel(src->data, src->step, dst->data, dst->step, kW, kH, pixelStep, bi);
        benchmark::ClobberMemory();
    }
    Report(state);
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
}

void Saturate(benchmark::State &state, int32_t cns) {
    KpImage *src = NewImage(cns, 3), *dst = NewImage(cns, 4);
    for (auto _ : state) {
        kp_Saturate(src, dst, 40);
        benchmark::ClobberMemory();
    }
    Report(state);
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
}

void Mean(benchmark::State &state, int32_t cns) {
    KpImage *img = NewImage(cns, 5);
    for (auto _ : state) benchmark::DoNotOptimize(kp_Mean(img));
    Report(state);
    kp_ReleaseImage(&img);
}

using K = kovela::ops::ColorKernels;

#define KP_CONVERT(name, code, s, d) \
    BENCHMARK_CAPTURE(Convert, name, code, s, d)->Unit(benchmark::kMillisecond)
#define KP_CONVERT_REF(name, k, s, d, ps) \
    BENCHMARK_CAPTURE(ConvertRef, name, &K::k, s, d, ps, 0)->Unit(benchmark::kMillisecond)

KP_CONVERT(bgr_to_gray, KP_CC_BGR2GRAY, 3, 1);
KP_CONVERT_REF(bgr_to_gray_ref, bgrToGray, 3, 1, 3);
KP_CONVERT(bgra_to_gray, KP_CC_BGRA2GRAY, 4, 1);
KP_CONVERT(bgr_to_ycrcb, KP_CC_BGR2YCRCB, 3, 3);
KP_CONVERT_REF(bgr_to_ycrcb_ref, bgrToYCrCb, 3, 3, 3);
KP_CONVERT(ycrcb_to_bgr, KP_CC_YCRCB2BGR, 3, 3);
KP_CONVERT(bgr_to_hsv, KP_CC_BGR2HSV, 3, 3);
KP_CONVERT_REF(bgr_to_hsv_ref, bgrToHsv, 3, 3, 3);
KP_CONVERT(bgr_to_lab, KP_CC_BGR2LAB, 3, 3);
KP_CONVERT_REF(bgr_to_lab_ref, bgrToLab, 3, 3, 3);
KP_CONVERT(bgr_to_xyz, KP_CC_BGR2XYZ, 3, 3);
KP_CONVERT(bgr_to_luv, KP_CC_BGR2LUV, 3, 3);
KP_CONVERT_REF(bgr_to_luv_ref, bgrToLuv, 3, 3, 3);
KP_CONVERT(luv_to_bgr, KP_CC_LUV2BGR, 3, 3);
KP_CONVERT(bgr_to_hls, KP_CC_BGR2HLS, 3, 3);
KP_CONVERT_REF(bgr_to_hls_ref, bgrToHls, 3, 3, 3);
KP_CONVERT(hls_to_bgr, KP_CC_HLS2BGR, 3, 3);
KP_CONVERT(bgr_to_rgb, KP_CC_BGR2RGB, 3, 3);
KP_CONVERT(bgra_to_rgba, KP_CC_BGRA2RGBA, 4, 4);
BENCHMARK_CAPTURE(Saturate, bgr, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Saturate, bgra, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mean, gray, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mean, bgr, 3)->Unit(benchmark::kMillisecond);

}  // namespace
