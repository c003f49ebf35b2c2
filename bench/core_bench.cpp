#include <benchmark/benchmark.h>

#include <cstring>

#include "kovela.h"

namespace {

void BM_CreateRelease(benchmark::State &state) {
    const int w = static_cast<int>(state.range(0));
    for (auto _ : state) {
        KpImage *img = kp_CreateImage(w, w, 3);
        benchmark::DoNotOptimize(img);
        kp_ReleaseImage(&img);
    }
}
BENCHMARK(BM_CreateRelease)->Arg(64)->Arg(1024);

// A clone is one copy of the pixel buffer and should run at memcpy speed.
void BM_Clone(benchmark::State &state) {
    const int w = static_cast<int>(state.range(0));
    KpImage *src = kp_CreateImage(w, w, 3);
    std::memset(src->data, 1, static_cast<size_t>(src->size));
    for (auto _ : state) {
        KpImage *img = kp_CloneImage(src);
        benchmark::DoNotOptimize(img->data);
        kp_ReleaseImage(&img);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src->size);
    kp_ReleaseImage(&src);
}
BENCHMARK(BM_Clone)->Arg(256)->Arg(2048);

}  // namespace
