// Encode time of an A4 page at 300 dpi (2480 x 3508) in both JBIG2 codings.
// The page is a real scanned text page (tests/data/libtiff/testfax4.tiff,
// 2453 x 3369) on an A4 canvas.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdlib>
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

void BM_GenericA4(benchmark::State &state) {
    PIX *page = A4Page();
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
BENCHMARK(BM_GenericA4)->Arg(0)->Arg(1)->ArgName("tpgdon")->Unit(benchmark::kMillisecond);

// Classification, dictionary and page, as the writer runs them.
void BM_SymbolA4(benchmark::State &state) {
    PIX *page = A4Page();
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
BENCHMARK(BM_SymbolA4)->Arg(85)->Arg(40)->ArgName("threshold%")->Unit(benchmark::kMillisecond);

}  // namespace
