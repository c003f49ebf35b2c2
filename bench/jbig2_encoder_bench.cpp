// Encode time of an A4 page at 300 dpi (2480 x 3508) in both JBIG2 codings,
// on two pages: a real scan (tests/data/libtiff/testfax4.tiff, 2453 x 3369,
// a form whose ruling is one page-sized component) on an A4 canvas, and a
// synthetic text page (70 glyph shapes in 70 lines of about 100 glyphs).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdlib>
#include <random>
#include <vector>
#include <string>

#include "kp_jbig2_encoder.h"

namespace {

using kovela::jbig2::EncodeGeneric;
using kovela::jbig2::SymbolEncoder;

PIX *A4Page() {
    static PIX *page = [] {
        const std::string path = std::string(KOVELA_TEST_DATA_DIR) + "/libtiff/testfax4.tiff";
        PIX *scan = pixRead(path.c_str());
        if (!scan || pixGetDepth(scan) != 1) return static_cast<PIX *>(nullptr);
        PIX *a4 = pixCreate(2480, 3508, 1);
        pixSetResolution(a4, 300, 300);
        pixRasterop(a4, 13, 69, pixGetWidth(scan), pixGetHeight(scan), PIX_SRC, scan, 0, 0);
        pixDestroy(&scan);
        return a4;
    }();
    return page;
}

PIX *TextPage() {
    static PIX *page = [] {
        std::mt19937 rng(7);
        std::vector<PIX *> font;
        for (int i = 0; i < 70; ++i) {
            const int32_t w = 12 + static_cast<int32_t>(rng() % 18);
            const int32_t h = 22 + static_cast<int32_t>(rng() % 12);
            PIX *glyph = pixCreate(w, h, 1);
            // A thick random stroke pattern: a few bars per glyph.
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
        PIX *a4 = pixCreate(2480, 3508, 1);
        pixSetResolution(a4, 300, 300);
        for (int32_t y = 150; y + 40 < 3400; y += 46) {
            for (int32_t x = 150; x + 40 < 2330;) {
                PIX *g = font[rng() % font.size()];
                pixRasterop(a4, x, y + 34 - pixGetHeight(g), pixGetWidth(g), pixGetHeight(g),
                            PIX_SRC | PIX_DST, g, 0, 0);
                x += pixGetWidth(g) + 3 + (rng() % 6 == 0 ? 20 : 0);
            }
        }
        for (PIX *g : font) pixDestroy(&g);
        return a4;
    }();
    return page;
}

PIX *PageOf(int64_t which) { return which == 0 ? A4Page() : TextPage(); }

void BM_GenericA4(benchmark::State &state) {
    PIX *page = PageOf(state.range(1));
    if (!page) {
        state.SkipWithError("test page missing");
        return;
    }
    const bool tpgdon = state.range(0) != 0;
    size_t length = 0;
    for (auto _ : state) {
        uint8_t *block = EncodeGeneric(page, true, 0, 0, tpgdon, &length);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.counters["bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_GenericA4)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"tpgdon", "text"})
    ->Unit(benchmark::kMillisecond);

// Classification, dictionary and page, as the writer runs them.
void BM_SymbolA4(benchmark::State &state) {
    PIX *page = PageOf(state.range(1));
    if (!page) {
        state.SkipWithError("test page missing");
        return;
    }
    const float threshold = static_cast<float>(state.range(0)) / 100.0f;
    size_t total = 0;
    for (auto _ : state) {
        auto encoder = SymbolEncoder::Create(threshold, 0.5f, 0, 0, true, -1);
        encoder->AddPage(page);
        size_t dictionary = 0, pageBytes = 0;
        uint8_t *a = encoder->CompletePages(&dictionary);
        uint8_t *b = encoder->ProducePage(0, -1, -1, &pageBytes);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        std::free(a);
        std::free(b);
        total = dictionary + pageBytes;
    }
    state.counters["bytes"] = static_cast<double>(total);
}
BENCHMARK(BM_SymbolA4)
    ->ArgsProduct({{85, 40}, {0, 1}})
    ->ArgNames({"threshold%", "text"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
