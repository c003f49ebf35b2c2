// The two 1-bit A4 pages at 300 dpi (2480 x 3508) that the JBIG2 benchmarks
// run on: a real scan (tests/data/libtiff/testfax4.tiff, 2453 x 3369, a form
// whose ruling is one page-sized component) placed at (13, 69), and a
// synthetic text page (70 glyph shapes in 70 lines of about 100 glyphs).
// Each is made once and kept; NULL when the scan cannot be read.
#pragma once

#include <leptonica/allheaders.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kovela::bench {

constexpr int32_t kA4Width = 2480, kA4Height = 3508;

inline PIX *NewA4Bits() {
    PIX *a4 = pixCreate(kA4Width, kA4Height, 1);
    pixSetResolution(a4, 300, 300);
    return a4;
}

inline PIX *ScanPageBits() {
    static PIX *page = [] {
        const std::string path = std::string(KOVELA_TEST_DATA_DIR) + "/libtiff/testfax4.tiff";
        PIX *scan = pixRead(path.c_str());
        if (!scan || pixGetDepth(scan) != 1) return static_cast<PIX *>(nullptr);
        PIX *a4 = NewA4Bits();
        pixRasterop(a4, 13, 69, pixGetWidth(scan), pixGetHeight(scan), PIX_SRC, scan, 0, 0);
        pixDestroy(&scan);
        return a4;
    }();
    return page;
}

inline PIX *TextPageBits() {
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
        PIX *a4 = NewA4Bits();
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

// 0: the scan, 1: the text page.
inline PIX *PageBitsOf(int64_t which) { return which == 0 ? ScanPageBits() : TextPageBits(); }

}  // namespace kovela::bench
