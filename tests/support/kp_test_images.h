// Test images of any size, channel count and row step, and comparisons that
// name the first differing pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kovela.h"
#include "kp_test_support.h"

namespace kovela::test {

// xd, yd, bpp, n and q of a record.
struct Attributes {
    int32_t xd, yd, bpp, n, q;
    bool operator==(const Attributes &o) const {
        return xd == o.xd && yd == o.yd && bpp == o.bpp && n == o.n && q == o.q;
    }
};
Attributes AttributesOf(const KpImage *img);
void PrintTo(const Attributes &a, std::ostream *os);

// A record attached to a buffer of its own, exactly as large as the rows it
// describes (so a sanitizer catches any access outside them). step 0 picks
// the library's own (w * cns + 3) & ~3; any other step is taken as given,
// odd, short of 4-byte alignment or negative (bottom-up: data points at the
// last row of the buffer). `offset` shifts data by that many bytes from a
// 64-byte boundary, for unaligned row starts. All five attributes (xd, yd,
// bpp, n, q) start at 0. Copies duplicate the buffer, pad bytes included, and
// the attributes.
class TestImage {
public:
    TestImage(int32_t w, int32_t h, int32_t cns, int32_t step = 0, int32_t offset = 0);
    TestImage(const TestImage &other);
    TestImage &operator=(const TestImage &) = delete;
    ~TestImage();

    KpImage *get() const { return img_; }
    operator KpImage *() const { return img_; }
    KpImage *operator->() const { return img_; }

    int32_t w() const { return img_->w; }
    int32_t h() const { return img_->h; }
    int32_t cns() const { return img_->cns; }
    int32_t step() const { return img_->step; }
    uint8_t *Row(int32_t y) const { return img_->data + ptrdiff_t{y} * img_->step; }
    uint8_t *Pixel(int32_t x, int32_t y) const { return Row(y) + ptrdiff_t{x} * img_->cns; }
    uint8_t &At(int32_t x, int32_t y, int32_t c) const { return Pixel(x, y)[c]; }

    // Every byte of the buffer, pad included, from a seeded generator.
    TestImage &FillRandom(uint32_t seed);
    // Every byte of the buffer, pad included.
    TestImage &FillBytes(uint8_t value);
    // Pixel bytes from f(x, y, c); pad bytes untouched.
    TestImage &FillPattern(const std::function<uint8_t(int32_t x, int32_t y, int32_t c)> &f);
    // Sets the five attributes xd, yd, bpp, n and q.
    TestImage &SetAttributes(int32_t xd, int32_t yd, int32_t bpp, int32_t n, int32_t q);
    TestImage &SetAttributes(const Attributes &a) {
        return SetAttributes(a.xd, a.yd, a.bpp, a.n, a.q);
    }

    // The buffer, from its first byte (data, or the last row when bottom-up).
    std::vector<uint8_t> Bytes() const;
    // Where byte i of Bytes() lies, as "pixel (x, y) channel c" or "pad byte k of row y".
    std::string Describe(size_t i) const;

private:
    void Allocate(size_t size);
    uint8_t *base_ = nullptr;  // 64-byte aligned, size_ bytes
    size_t size_ = 0;
    int32_t offset_ = 0;
    KpImage *img_ = nullptr;
};

// Equal sizes and equal pixel bytes (w * cns of every row; pad ignored). A
// difference names the first differing pixel, its channel and both values.
::testing::AssertionResult SamePixels(const KpImage *expected, const KpImage *actual);

// Equal geometry and every buffer byte equal, pad included; a difference
// names the pixel and channel, or the pad byte, of the first differing byte.
::testing::AssertionResult SameBytes(const TestImage &expected, const TestImage &actual);

// Exactly one report, with this status, routine, message (as the handler got
// it, quotes included) and source file.
::testing::AssertionResult ReportedOnce(const ErrorRecorder &rec, int32_t status,
                                        const std::u16string &routine, const std::u16string &file,
                                        const std::u16string &message = u"\"\"");

// No report at all.
::testing::AssertionResult NoReport(const ErrorRecorder &rec);

}  // namespace kovela::test
