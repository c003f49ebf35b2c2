// Generic-region coding, template 0 with the default adaptive pixels
// (T.88 6.2), over 1-bit rows in Leptonica's layout.
#pragma once

#include <cstdint>
#include <vector>

#include "kp_jbig2_mq.h"

namespace kovela::jbig2 {

// A 1-bit bitmap: rows of `wordsPerLine` 32-bit words, pixel x of a row in
// bit 31 - x % 32 of word x / 32, 1 = black (Leptonica's PIX layout, which
// is also JBIG2's polarity). Bits past `width` are ignored.
struct BitmapView {
    const uint32_t *words;
    int32_t wordsPerLine;
    int32_t width;
    int32_t height;
};

// The 65536 adaptive contexts of template 0.
class GenericContexts {
public:
    GenericContexts() : cx_(65536, 0) {}
    MqContext &operator[](uint32_t context) { return cx_[context]; }

private:
    std::vector<MqContext> cx_;
};

// The AT pixel bytes of a template-0 region with the nominal adaptive pixels
// A1 (3,-1), A2 (-3,-1), A3 (2,-2), A4 (-2,-2).
constexpr uint8_t kTemplate0AtBytes[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};

// Codes every pixel of the bitmap, or with typical prediction (TPGDON) one
// flag per row and the pixels of the rows that differ from the row above.
// A dictionary codes all its symbols through one set of contexts.
void EncodeGenericRegion(MqEncoder &mq, GenericContexts &contexts, const BitmapView &bitmap,
                         bool typicalPrediction);

}  // namespace kovela::jbig2
