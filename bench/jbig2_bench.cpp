// The JBIG2 filter end to end on an A4 page at 300 dpi (2480 x 3508, 8-bit
// gray): kp_SaveToStream in both codings (binarisation, Leptonica's copy,
// encoding, output) and kp_LoadFromMem of the result (scan, jbig2dec, gray
// expansion). The encoder alone is measured by jbig2_encoder_bench.
//
// Two pages: a real scan (tests/data/libtiff/testfax4.tiff, 2453 x 3369, a
// form with page-sized ruling) on an A4 canvas, and a synthetic text page
// (70 glyph shapes in 70 lines of about 100 glyphs).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kovela.h"

namespace {

constexpr int32_t kWidth = 2480;
constexpr int32_t kHeight = 3508;

// A gray A4 page from a 1-bit drawing placed at (x, y).
KpImage *GrayA4(PIX *bits, int32_t x0, int32_t y0) {
    KpImage *image = kp_CreateImage(kWidth, kHeight, 1);
    if (!image) return nullptr;
    kp_SetDpi(image, 300, 300);
    std::memset(image->data, 255, static_cast<size_t>(image->size));
    const int32_t w = pixGetWidth(bits), h = pixGetHeight(bits);
    const l_uint32 *data = pixGetData(bits);
    const int32_t wpl = pixGetWpl(bits);
    for (int32_t y = 0; y < h && y0 + y < kHeight; ++y) {
        const l_uint32 *row = data + static_cast<size_t>(y) * wpl;
        uint8_t *out = image->data + static_cast<size_t>(y0 + y) * image->step;
        for (int32_t x = 0; x < w && x0 + x < kWidth; ++x) {
            if (GET_DATA_BIT(row, x)) out[x0 + x] = 0;
        }
    }
    return image;
}

KpImage *ScanPage() {
    static KpImage *page = [] {
        const std::string path = std::string(KOVELA_TEST_DATA_DIR) + "/libtiff/testfax4.tiff";
        PIX *scan = pixRead(path.c_str());
        if (!scan || pixGetDepth(scan) != 1) return static_cast<KpImage *>(nullptr);
        KpImage *image = GrayA4(scan, 13, 69);
        pixDestroy(&scan);
        return image;
    }();
    return page;
}

KpImage *TextPage() {
    static KpImage *page = [] {
        std::mt19937 rng(7);
        std::vector<PIX *> font;
        for (int i = 0; i < 70; ++i) {
            const int32_t w = 12 + static_cast<int32_t>(rng() % 18);
            const int32_t h = 22 + static_cast<int32_t>(rng() % 12);
            PIX *glyph = pixCreate(w, h, 1);
            for (int bar = 0; bar < 4; ++bar) {
                const int32_t x = static_cast<int32_t>(rng() % w);
                const int32_t y = static_cast<int32_t>(rng() % h);
                if (rng() & 1) {
                    pixRasterop(glyph, x, 0, 3, h, PIX_SET, nullptr, 0, 0);
                } else {
                    pixRasterop(glyph, 0, y, w, 3, PIX_SET, nullptr, 0, 0);
                }
            }
            font.push_back(glyph);
        }
        PIX *text = pixCreate(kWidth, kHeight, 1);
        for (int32_t y = 150; y + 40 < 3400; y += 46) {
            for (int32_t x = 150; x + 40 < 2330;) {
                PIX *g = font[rng() % font.size()];
                pixRasterop(text, x, y + 34 - pixGetHeight(g), pixGetWidth(g), pixGetHeight(g),
                            PIX_SRC | PIX_DST, g, 0, 0);
                x += pixGetWidth(g) + 3 + (rng() % 6 == 0 ? 20 : 0);
            }
        }
        for (PIX *g : font) pixDestroy(&g);
        KpImage *image = GrayA4(text, 0, 0);
        pixDestroy(&text);
        return image;
    }();
    return page;
}

KpImage *PageOf(int64_t which) { return which == 0 ? ScanPage() : TextPage(); }

// A host stream that keeps what is written, reused from run to run.
struct Sink {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    KpStreamDesc desc{};

    Sink() {
        bytes.reserve(1 << 20);
        desc.type = KP_STREAM_CALLBACKS;
        desc.data = this;
        desc.write = [](KpStreamDesc *d, const void *buffer, uint64_t count) -> uint64_t {
            Sink *s = static_cast<Sink *>(d->data);
            if (s->bytes.size() < s->pos + count) s->bytes.resize(s->pos + count);
            std::memcpy(s->bytes.data() + s->pos, buffer, count);
            s->pos += count;
            return count;
        };
        desc.read = [](KpStreamDesc *, void *, uint64_t) -> uint64_t { return 0; };
        desc.seek = [](KpStreamDesc *d, int32_t offset, int32_t origin) -> int32_t {
            Sink *s = static_cast<Sink *>(d->data);
            const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(s->pos) : int64_t(s->bytes.size());
            s->pos = static_cast<size_t>(base + offset < 0 ? 0 : base + offset);
            return 1;
        };
        desc.tell = [](KpStreamDesc *d) -> int32_t {
            return static_cast<int32_t>(static_cast<Sink *>(d->data)->pos);
        };
        desc.getsize = [](KpStreamDesc *d) -> int32_t {
            return static_cast<int32_t>(static_cast<Sink *>(d->data)->bytes.size());
        };
    }
    void Clear() {
        bytes.clear();
        pos = 0;
    }
};

bool SaveA4(KpImage *page, int32_t flags, Sink *sink) {
    KpOption option{};
    option.key = KP_OPT_JBIG2_FLAGS;
    option.value.i = flags;
    sink->Clear();
    return kp_SaveToStream(&sink->desc, u"jb2", page, nullptr, &option, 1) == 0;
}

void BM_SaveA4(benchmark::State &state) {
    KpImage *page = PageOf(state.range(1));
    if (!page) {
        state.SkipWithError("test page missing");
        return;
    }
    const int32_t flags = static_cast<int32_t>(state.range(0));
    Sink sink;
    for (auto _ : state) {
        if (!SaveA4(page, flags, &sink)) {
            state.SkipWithError("save failed");
            return;
        }
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(sink.bytes.size());
}
BENCHMARK(BM_SaveA4)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"symbol", "text"})
    ->Unit(benchmark::kMillisecond);

void BM_LoadA4(benchmark::State &state) {
    KpImage *page = PageOf(state.range(1));
    Sink sink;
    if (!page || !SaveA4(page, static_cast<int32_t>(state.range(0)), &sink)) {
        state.SkipWithError("test page missing");
        return;
    }
    for (auto _ : state) {
        KpImage *image = kp_LoadFromMem(sink.bytes.data(), static_cast<int32_t>(sink.bytes.size()));
        if (!image) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(image->data);
        kp_ReleaseImage(&image);
    }
}
BENCHMARK(BM_LoadA4)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"symbol", "text"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
