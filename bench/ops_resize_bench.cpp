// kp_Resize on 3-channel images, 1920 x 1080 to 3840 x 2160 and back, for
// each method, on one thread. bytes_per_second counts the output's pixel
// bytes. Beside each benchmark, in the same run, memcpy copies as many bytes
// as the output holds and as many as the source holds:
//   out_GBps / memcpy_out_GBps   output bytes a second, and memcpy's rate;
//   src_GBps / memcpy_src_GBps   source bytes read a second, and memcpy's;
//   vs_memcpy, src_vs_memcpy     the two ratios in percent.
// The *Reference benchmarks run the same drivers on the reference kernels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kovela.h"
#include "kp_bench_support.h"
#include "kp_resize_kernels.h"

namespace {

using kovela::bench::MemcpyRate;
using kovela::ops::ResizeKernels;

// A photograph-like picture: smooth gradients with noise, so that no method
// runs on constant data.
KpImage *NewImage(int32_t w, int32_t h, uint32_t seed) {
    KpImage *img = kp_CreateImage(w, h, 3);
    std::mt19937 gen(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * 3; ++x)
            img->data[int64_t{y} * img->step + x] =
                static_cast<uint8_t>((x / 3 + y + (x % 3) * 60) / 8 + (gen() & 15));
    return img;
}

struct Sizes {
    int32_t sw, sh, dw, dh;
};
const Sizes kSizes[] = {
    {1920, 1080, 3840, 2160}, {3840, 2160, 1920, 1080}, {3840, 2160, 2560, 1440}};

void Run(benchmark::State &state, const Sizes &s, const std::function<void()> &op) {
    const size_t out = static_cast<size_t>(s.dw) * s.dh * 3,
                 in = static_cast<size_t>(s.sw) * s.sh * 3;
    const double total = kovela::bench::TimeCalls(state, op);
    const double n = static_cast<double>(state.iterations());
    const double outRate = out * n / total, inRate = in * n / total;
    const double memOut = MemcpyRate(out), memIn = MemcpyRate(in);
    state.SetBytesProcessed(static_cast<int64_t>(out) * state.iterations());
    state.counters["out_GBps"] = outRate / 1e9;
    state.counters["memcpy_out_GBps"] = memOut / 1e9;
    state.counters["vs_memcpy"] = 100.0 * outRate / memOut;
    state.counters["src_GBps"] = inRate / 1e9;
    state.counters["memcpy_src_GBps"] = memIn / 1e9;
    state.counters["src_vs_memcpy"] = 100.0 * inRate / memIn;
}

const char *const kMethods[] = {"nearest", "bilinear", "bicubic", "area"};

// Args: method, sizes index.
void BM_Resize(benchmark::State &state) {
    const int32_t method = static_cast<int32_t>(state.range(0));
    const Sizes &s = kSizes[state.range(1)];
    state.SetLabel(std::string(kMethods[method]) + " " + std::to_string(s.sw) + "x" +
                   std::to_string(s.sh) + " to " + std::to_string(s.dw) + "x" +
                   std::to_string(s.dh));
    KpImage *src = NewImage(s.sw, s.sh, 1), *dst = NewImage(s.dw, s.dh, 2);
    Run(state, s, [&] { kp_Resize(src, dst, method); });
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
}

// The bilinear driver on a given kernel set, tables built as kp_Resize builds them.
void Bilinear(benchmark::State &state, const ResizeKernels &k) {
    using namespace kovela::ops;
    const Sizes &s = kSizes[state.range(0)];
    KpImage *src = NewImage(s.sw, s.sh, 1), *dst = NewImage(s.dw, s.dh, 2);
    const int32_t n = s.dw * 3;
    std::vector<int32_t> h0(n), h1(n);
    std::vector<LinearTap> columns(n);
    std::vector<LinearRow> rows(s.dh);
    const int32_t limit =
        BuildLinearColumns(s.sw, s.dw, 3, float(s.sw) / float(s.dw), columns.data());
    BuildLinearRows(s.sh, s.dh, float(s.sh) / float(s.dh), rows.data());
    int32_t *const buffers[2] = {h0.data(), h1.data()};
    const ResizeImages im = {src->data, src->step, s.sw, s.sh, dst->data, dst->step, s.dw, s.dh, 3};
    Run(state, s, [&] { ResizeLinear(im, limit, columns.data(), rows.data(), buffers, k); });
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
}

void BM_BilinearReference(benchmark::State &state) {
    Bilinear(state, kovela::ops::ReferenceResizeKernels());
}

void BM_AreaHalfReference(benchmark::State &state) {
    using namespace kovela::ops;
    const Sizes &s = kSizes[1];
    KpImage *src = NewImage(s.sw, s.sh, 1), *dst = NewImage(s.dw, s.dh, 2);
    std::vector<int32_t> columns(s.dw * 3);
    BuildAreaIntegerColumns(s.dw, 3, 2, columns.data());
    const ResizeImages im = {src->data, src->step, s.sw, s.sh, dst->data, dst->step, s.dw, s.dh, 3};
    Run(state, s, [&] { ResizeAreaInteger(im, 2, 2, columns.data(), ReferenceResizeKernels()); });
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
}

void BM_Memcpy(benchmark::State &state) {
    const Sizes &s = kSizes[state.range(0)];
    KpImage *src = NewImage(s.dw, s.dh, 1), *dst = NewImage(s.dw, s.dh, 2);
    Run(state, s, [&] { std::memcpy(dst->data, src->data, static_cast<size_t>(src->size)); });
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
}

BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Args({3, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BilinearReference)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaHalfReference)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
