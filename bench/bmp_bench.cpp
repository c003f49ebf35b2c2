// Load and save of a large 24-bit BMP beside memcpy of the same bytes: the
// reader reads 24-bit rows straight into the image, the writer writes each
// row with at most two writes, so both should run close to memory speed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kovela.h"

namespace {

constexpr int32_t kSide = 4000;  // 4000 x 4000 x 3: 48 MB of pixels

KpImage *MakeImage() {
    KpImage *image = kp_CreateImage(kSide, kSide, 3);
    for (int32_t y = 0; y < image->h; ++y)
        for (int32_t x = 0; x < image->step; ++x)
            image->data[static_cast<size_t>(y) * image->step + x] = static_cast<uint8_t>(x * 7 + y);
    return image;
}

// The image as a BMP file in memory, made once.
const std::vector<uint8_t> &FileBytes() {
    static const std::vector<uint8_t> bytes = [] {
        KpImage *image = MakeImage();
        std::vector<uint8_t> block(static_cast<size_t>(image->size) + 54);
        KpStreamDesc desc{};
        desc.type = KP_STREAM_MEMORY;
        desc.size = static_cast<int32_t>(block.size());
        desc.data = block.data();
        if (kp_SaveToStream(&desc, u"bmp", image, nullptr, nullptr, 0) != 0) std::abort();
        kp_ReleaseImage(&image);
        return block;
    }();
    return bytes;
}

std::u16string TempPath(const char *name) {
    const std::string path = "/tmp/kovela_bmp_bench_" + std::to_string(getpid()) + name;
    return std::u16string(path.begin(), path.end());
}

std::string Narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

void BM_Memcpy(benchmark::State &state) {
    const std::vector<uint8_t> &src = FileBytes();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// A load fills a freshly allocated image, whose pages the kernel supplies
// on first touch: this is the floor for any decoder into a new buffer.
void BM_MemcpyIntoNewBlock(benchmark::State &state) {
    const std::vector<uint8_t> &src = FileBytes();
    for (auto _ : state) {
        auto *dst = static_cast<uint8_t *>(kp_Alloc(src.size()));
        std::memcpy(dst, src.data(), src.size());
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        kp_Free_(dst);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}
BENCHMARK(BM_MemcpyIntoNewBlock)->Unit(benchmark::kMillisecond);

void BM_LoadFromMemory(benchmark::State &state) {
    const std::vector<uint8_t> &src = FileBytes();
    for (auto _ : state) {
        KpImage *image = kp_LoadFromMem(src.data(), static_cast<int32_t>(src.size()));
        benchmark::DoNotOptimize(image->data);
        kp_ReleaseImage(&image);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}
BENCHMARK(BM_LoadFromMemory)->Unit(benchmark::kMillisecond);

void BM_SaveToMemory(benchmark::State &state) {
    KpImage *image = MakeImage();
    std::vector<uint8_t> block(FileBytes().size());
    KpStreamDesc desc{};
    desc.type = KP_STREAM_MEMORY;
    desc.size = static_cast<int32_t>(block.size());
    desc.data = block.data();
    for (auto _ : state) {
        if (kp_SaveToStream(&desc, u"bmp", image, nullptr, nullptr, 0) != 0) state.SkipWithError("save");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.size());
    kp_ReleaseImage(&image);
}
BENCHMARK(BM_SaveToMemory)->Unit(benchmark::kMillisecond);

// Through the runtime's file layer; the file stays in the page cache.
void BM_LoadFile(benchmark::State &state) {
    const std::vector<uint8_t> &src = FileBytes();
    const std::u16string path = TempPath("_in.bmp");
    FILE *fp = std::fopen(Narrow(path).c_str(), "wb");
    std::fwrite(src.data(), 1, src.size(), fp);
    std::fclose(fp);
    for (auto _ : state) {
        KpImage *image = kp_LoadImage(path.c_str());
        benchmark::DoNotOptimize(image->data);
        kp_ReleaseImage(&image);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
    std::remove(Narrow(path).c_str());
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

void BM_SaveFile(benchmark::State &state) {
    KpImage *image = MakeImage();
    const std::u16string path = TempPath("_out.bmp");
    for (auto _ : state)
        if (kp_SaveImage(path.c_str(), image) != 0) state.SkipWithError("save");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileBytes().size());
    std::remove(Narrow(path).c_str());
    kp_ReleaseImage(&image);
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);

// Row-by-row BMP to BMP, memory to memory: a seek per row on both sides.
void BM_ConvertRowByRow(benchmark::State &state) {
    std::vector<uint8_t> src = FileBytes();
    std::vector<uint8_t> dst(src.size());
    KpStreamDesc in{}, out{};
    in.type = out.type = KP_STREAM_MEMORY;
    in.size = out.size = static_cast<int32_t>(src.size());
    in.data = src.data();
    out.data = dst.data();
    for (auto _ : state)
        if (kp_ConvertFormat(&in, &out, u"bmp", nullptr, nullptr, 0) != 0) state.SkipWithError("convert");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}
BENCHMARK(BM_ConvertRowByRow)->Unit(benchmark::kMillisecond);

}  // namespace
