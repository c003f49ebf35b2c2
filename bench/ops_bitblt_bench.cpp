// Block transfer, blend, quarter turn and quadrangle sampling on a
// 3840 x 2160 image of 1 and 3 channels (4 for the turns too). Every
// benchmark counts the destination's pixel bytes (3840 * 2160 * channels)
// per call, and its "vs_memcpy" counter is that rate over the rate of memcpy
// of the same bytes, measured in the same run right after it (100 = memcpy
// speed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "kovela.h"
#include "kp_bitblt_kernels.h"
#include "kp_samplers_kernels.h"

namespace {

constexpr int32_t kW = 3840, kH = 2160;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Bytes a second of memcpy of `bytes` between two buffers kept per size, the
// mean over a tenth of a second.
double MemcpyRate(size_t bytes) {
    static std::map<size_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> buffers;
    auto &pair = buffers[bytes];
    if (pair.first.size() != bytes)
        pair = {std::vector<uint8_t>(bytes, 1), std::vector<uint8_t>(bytes, 2)};
    std::memcpy(pair.second.data(), pair.first.data(), bytes);
    double total = 0;
    int64_t runs = 0;
    while (total < 0.1) {
        const auto t0 = Clock::now();
        std::memcpy(pair.second.data(), pair.first.data(), bytes);
        benchmark::DoNotOptimize(pair.second.data());
        benchmark::ClobberMemory();
        total += Seconds(t0, Clock::now());
        ++runs;
    }
    return static_cast<double>(bytes) * runs / total;
}

KpImage *NewImage(int32_t w, int32_t h, int32_t cns, uint32_t seed) {
    KpImage *img = kp_CreateImage(w, h, cns);
    std::mt19937 gen(seed);
    for (int32_t i = 0; i < img->size; i += 4) {
        const uint32_t v = gen();
        std::memcpy(img->data + i, &v, std::min<int32_t>(4, img->size - i));
    }
    return img;
}

// Times `op` per iteration and records bytes and the memcpy comparison.
void Run(benchmark::State &state, int32_t cns, const std::function<void()> &op) {
    const size_t bytes = static_cast<size_t>(kW) * kH * cns;
    op();  // warm
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        op();
        benchmark::ClobberMemory();
        const double s = Seconds(t0, Clock::now());
        state.SetIterationTime(s);
        total += s;
    }
    const double rate = static_cast<double>(bytes) * state.iterations() / total;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["vs_memcpy"] = 100.0 * rate / MemcpyRate(bytes);
}

// op(src, dst) on two images of the channel count; transposed makes the
// destination 2160 x 3840 (the same bytes).
void WithImages(benchmark::State &state, const std::function<void(KpImage *, KpImage *)> &op,
                bool transposed = false) {
    const int32_t cns = static_cast<int32_t>(state.range(0));
    KpImage *src = NewImage(kW, kH, cns, 3);
    KpImage *dst = transposed ? NewImage(kH, kW, cns, 4) : NewImage(kW, kH, cns, 4);
    Run(state, cns, [&] { op(src, dst); });
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
}

void BM_Memcpy(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d) {
        std::memcpy(d->data, s->data, static_cast<size_t>(s->size));
    });
}

void BM_RopCopy(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d) { kp_BitBlt(s, 0, 0, kW, kH, d, 0, 0, KP_ROP_COPY); });
}
void BM_RopXor(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d) { kp_BitBlt(s, 0, 0, kW, kH, d, 0, 0, KP_ROP_XOR); });
}
void BM_RopAnd(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d) { kp_BitBlt(s, 0, 0, kW, kH, d, 0, 0, KP_ROP_AND); });
}
void BM_Not(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d) { kp_Not(s, d); });
}
void BM_NotInPlace(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *) { kp_Not(s, s); });
}
// The table path: a whole-image rectangle.
void BM_Blend(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d) { kp_AlphaBlend(s, 0, 0, kW, kH, d, 0, 0, 100); });
}
void BM_BlendReference(benchmark::State &state) {
    const kovela::ops::BitBltKernels &k = kovela::ops::ReferenceBitBltKernels();
    WithImages(state, [&](KpImage *s, KpImage *d) {
        k.blendRows(s->data, s->step, d->data, d->step, int64_t{kW} * s->cns, kH, 100);
    });
}
void BM_Turn90(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d) { kp_Orientate(s, d, KP_ORIENT_90); }, true);
}
void BM_Turn270(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d) { kp_Orientate(s, d, KP_ORIENT_270); }, true);
}
void BM_Turn90Reference(benchmark::State &state) {
    const kovela::ops::SamplerKernels &k = kovela::ops::ReferenceSamplerKernels();
    WithImages(
        state,
        [&](KpImage *s, KpImage *d) {
            const auto turn = s->cns == 1   ? k.rotateCounterClockwise8
                              : s->cns == 3 ? k.rotateCounterClockwise24
                                            : k.rotateCounterClockwise32;
            turn(s->data, s->step, s->w, s->h, d->data, d->step, d->w, d->h);
        },
        true);
}
// A slight zoom about the centre: every row a fast row.
void BM_Quadrangle(benchmark::State &state) {
    const float m[6] = {0.9f, 0, kW / 2.0f, 0, 0.9f, kH / 2.0f};
    WithImages(state, [&](KpImage *s, KpImage *d) { kp_GetQuadrangleSubPix(s, d, m, 0); });
}
void BM_QuadrangleReference(benchmark::State &state) {
    const kovela::ops::SamplerKernels &k = kovela::ops::ReferenceSamplerKernels();
    const double m[6] = {0.9f, 0, kW / 2.0f, 0, 0.9f, kH / 2.0f};
    WithImages(state, [&](KpImage *s, KpImage *d) {
        (s->cns == 1 ? k.quadrangleSubPixGray : k.quadrangleSubPixRgb)(
            s->data, s->step, s->w, s->h, d->data, d->step, d->w, d->h, m, 0);
    });
}
// A turn by 10 degrees: the corners leave the source, so most rows test
// every point.
void BM_Rotate10(benchmark::State &state) {
    WithImages(state, [](KpImage *s, KpImage *d) { kp_Rotate(s, d, 10, 0); });
}

#define KP_BENCH(name) \
    BENCHMARK(name)->Arg(1)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)

KP_BENCH(BM_Memcpy);
KP_BENCH(BM_RopCopy);
KP_BENCH(BM_RopXor);
KP_BENCH(BM_RopAnd);
KP_BENCH(BM_Not);
KP_BENCH(BM_NotInPlace);
KP_BENCH(BM_Blend);
KP_BENCH(BM_BlendReference);
KP_BENCH(BM_Turn90)->Arg(4);
KP_BENCH(BM_Turn270)->Arg(4);
KP_BENCH(BM_Turn90Reference)->Arg(4);
KP_BENCH(BM_Quadrangle);
KP_BENCH(BM_QuadrangleReference);
KP_BENCH(BM_Rotate10);

}  // namespace
