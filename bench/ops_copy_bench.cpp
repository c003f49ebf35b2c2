// Copy, flip, split, merge, lookup-table, fill and threshold kernels on a
// 3840 x 2160 image of 1, 3 and 4 channels. Every benchmark counts the
// image's pixel bytes (3840 * 2160 * channels) per call, and its
// "vs_memcpy" counter is that rate over the rate of memcpy of the same
// bytes, measured in the same run right after it (100 = memcpy speed).
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "kovela.h"
#include "kp_bench_support.h"
#include "kp_copy_kernels.h"

namespace {

constexpr int32_t kW = 3840, kH = 2160;

KpImage *NewImage(int32_t cns, uint32_t seed) {
    return kovela::bench::NewRandomImage(kW, kH, cns, seed);
}

// A mask of runs: 7-pixel blocks, alternately selected, shifted each row.
KpImage *NewMask() {
    KpImage *mask = kp_CreateImage(kW, kH, 1);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) mask->data[y * mask->step + x] = (x / 7 + y) % 2 ? 255 : 0;
    return mask;
}

// Times `op` per iteration and records bytes and the memcpy comparison.
void Run(benchmark::State &state, int32_t cns, const std::function<void()> &op) {
    kovela::bench::RunBytes(state, static_cast<size_t>(kW) * kH * cns, op);
}

// ------------------------------------------------------------- baselines

void BM_Memcpy(benchmark::State &state) {
    const int32_t cns = static_cast<int32_t>(state.range(0));
    KpImage *a = NewImage(cns, 1), *b = NewImage(cns, 2);
    Run(state, cns, [&] { std::memcpy(b->data, a->data, static_cast<size_t>(a->size)); });
    kp_ReleaseImage(&a);
    kp_ReleaseImage(&b);
}

void BM_Memset(benchmark::State &state) {
    const int32_t cns = static_cast<int32_t>(state.range(0));
    KpImage *a = NewImage(cns, 1);
    Run(state, cns, [&] { std::memset(a->data, 0, static_cast<size_t>(a->size)); });
    kp_ReleaseImage(&a);
}

// ------------------------------------------------------------ operations

// op(src, dst, mask) on two images of the channel count and a mask.
void WithImages(benchmark::State &state,
                const std::function<void(KpImage *, KpImage *, KpImage *)> &op) {
    const int32_t cns = static_cast<int32_t>(state.range(0));
    KpImage *src = NewImage(cns, 3), *dst = NewImage(cns, 4), *mask = NewMask();
    Run(state, cns, [&] { op(src, dst, mask); });
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
    kp_ReleaseImage(&mask);
}

void BM_Copy(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d, KpImage *) { kp_Copy(s, d, nullptr); });
}
void BM_CopyMasked(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d, KpImage *m) { kp_Copy(s, d, m); });
}
void BM_FlipVertical(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d, KpImage *) { kp_Flip(s, d, 0); });
}
void BM_FlipVerticalInPlace(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *, KpImage *) { kp_Flip(s, nullptr, 0); });
}
void BM_Mirror(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d, KpImage *) { kp_Flip(s, d, 1); });
}
void BM_MirrorInPlace(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *, KpImage *) { kp_Flip(s, nullptr, 1); });
}
void BM_HalfTurn(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d, KpImage *) { kp_Flip(s, d, -1); });
}
void BM_HalfTurnInPlace(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *, KpImage *) { kp_Flip(s, nullptr, -1); });
}
void BM_Repeat64(benchmark::State &state) {
    const int32_t cns = static_cast<int32_t>(state.range(0));
    KpImage *tile = kp_CreateImage(64, 64, cns);
    std::memset(tile->data, 7, static_cast<size_t>(tile->size));
    WithImages(state, [tile](KpImage *, KpImage *d, KpImage *) { kp_Repeat(tile, d); });
    kp_ReleaseImage(&tile);
}
void BM_Lut(benchmark::State &state) {
    std::vector<uint8_t> table(256);
    std::iota(table.rbegin(), table.rend(), 0);
    WithImages(state, [&](KpImage *s, KpImage *d, KpImage *) { kp_LUT(s, d, table.data(), 1); });
}
void BM_LutInPlace(benchmark::State &state) {
    std::vector<uint8_t> table(256);
    std::iota(table.rbegin(), table.rend(), 0);
    WithImages(state, [&](KpImage *s, KpImage *, KpImage *) { kp_LUT(s, s, table.data(), 1); });
}
void BM_LutPerChannel(benchmark::State &state) {
    std::vector<uint8_t> table(256 * 4);
    std::iota(table.rbegin(), table.rend(), 0);
    WithImages(state,
               [&](KpImage *s, KpImage *d, KpImage *) { kp_LUT(s, d, table.data(), s->cns); });
}
void BM_Fill(benchmark::State &state) {
    WithImages(state, [](KpImage *, KpImage *d, KpImage *) { kp_Fill(d, 0x0A40FF80, nullptr); });
}
void BM_FillMasked(benchmark::State &state) {
    WithImages(state, [](KpImage *, KpImage *d, KpImage *m) { kp_Fill(d, 0x0A40FF80, m); });
}
void BM_FillRect(benchmark::State &state) {
    WithImages(state, [](KpImage *, KpImage *d, KpImage *) {
        kp_FillRect(d, 0x0A40FF80, 0, 0, kW, kH, nullptr);
    });
}
void BM_SetZero(benchmark::State &state) {
    WithImages(state, [](KpImage *, KpImage *d, KpImage *) { kp_SetZero(d); });
}
void BM_Threshold(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d, KpImage *) { kp_Threshold(s, d, 128, 255, 0); });
}

// Split and merge of every channel; their bytes are the image's.
void WithPlanes(benchmark::State &state, bool merge, bool onePlane) {
    const int32_t cns = static_cast<int32_t>(state.range(0));
    KpImage *img = NewImage(cns, 5);
    KpImage *p[4] = {};
    for (int32_t c = 0; c < cns; ++c) p[c] = NewImage(1, 6 + c);
    if (onePlane) {
        for (int32_t c = 0; c < cns; ++c)
            if (c != 1) kp_ReleaseImage(&p[c]);
    }
    if (merge)
        Run(state, cns, [&] { kp_Merge(p[0], p[1], p[2], p[3], img); });
    else
        Run(state, cns, [&] { kp_Split(img, p[0], p[1], p[2], p[3]); });
    kp_ReleaseImage(&img);
    for (KpImage *&plane : p) kp_ReleaseImage(&plane);
}
void BM_Split(benchmark::State &state) { WithPlanes(state, false, false); }
void BM_Merge(benchmark::State &state) { WithPlanes(state, true, false); }
void BM_SplitOnePlane(benchmark::State &state) { WithPlanes(state, false, true); }
void BM_MergeOnePlane(benchmark::State &state) { WithPlanes(state, true, true); }

// ------------------------------------------------ reference kernels alone

void BM_MirrorReference(benchmark::State &state) {
    const kovela::ops::CopyKernels &k = kovela::ops::ReferenceCopyKernels();
    WithImages(state, [&](KpImage *s, KpImage *d, KpImage *) {
        const auto mirror = s->cns == 1   ? k.mirrorRows8
                            : s->cns == 3 ? k.mirrorRows24
                                          : k.mirrorRows32;
        mirror(s->data, s->step, d->data, d->step, s->w, s->h);
    });
}
void BM_CopyMaskedReference(benchmark::State &state) {
    const kovela::ops::CopyKernels &k = kovela::ops::ReferenceCopyKernels();
    WithImages(state, [&](KpImage *s, KpImage *d, KpImage *m) {
        const auto copy = s->cns == 1   ? k.copyMasked8
                          : s->cns == 3 ? k.copyMasked24
                                        : k.copyMasked32;
        copy(s->data, s->step, d->data, d->step, s->w, s->h, m->data, m->step);
    });
}
void BM_LutReference(benchmark::State &state) {
    const kovela::ops::CopyKernels &k = kovela::ops::ReferenceCopyKernels();
    std::vector<uint8_t> table(256);
    std::iota(table.rbegin(), table.rend(), 0);
    WithImages(state, [&](KpImage *s, KpImage *d, KpImage *) {
        k.applyLut8(s->data, s->step, d->data, d->step, s->w * s->cns, s->h, table.data());
    });
}

#define KP_BENCH(name) \
    BENCHMARK(name)->Arg(1)->Arg(3)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)
#define KP_BENCH_COLOUR(name) \
    BENCHMARK(name)->Arg(3)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)

KP_BENCH(BM_Memcpy);
KP_BENCH(BM_Memset);
KP_BENCH(BM_Copy);
KP_BENCH(BM_CopyMasked);
KP_BENCH(BM_FlipVertical);
KP_BENCH(BM_FlipVerticalInPlace);
KP_BENCH(BM_Mirror);
KP_BENCH(BM_MirrorInPlace);
KP_BENCH(BM_HalfTurn);
KP_BENCH(BM_HalfTurnInPlace);
KP_BENCH(BM_Repeat64);
KP_BENCH_COLOUR(BM_Split);
KP_BENCH_COLOUR(BM_Merge);
KP_BENCH_COLOUR(BM_SplitOnePlane);
KP_BENCH_COLOUR(BM_MergeOnePlane);
KP_BENCH(BM_Lut);
KP_BENCH(BM_LutInPlace);
KP_BENCH_COLOUR(BM_LutPerChannel);
KP_BENCH(BM_Fill);
KP_BENCH(BM_FillMasked);
KP_BENCH(BM_FillRect);
KP_BENCH(BM_SetZero);
BENCHMARK(BM_Threshold)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
KP_BENCH(BM_MirrorReference);
KP_BENCH(BM_CopyMaskedReference);
KP_BENCH(BM_LutReference);

}  // namespace
