// kp_Light, kp_LightEx, kp_Saturate and kp_Mean through the public header.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "kovela.h"
#include "kp_color_reference.h"
#include "kp_test_images.h"
#include "kp_test_support.h"

using kovela::test::Attributes;
using kovela::test::AttributesOf;
using kovela::test::ErrorRecorder;
using kovela::test::NoReport;
using kovela::test::ReportedOnce;
using kovela::test::SameBytes;
using kovela::test::SamePixels;
using kovela::test::TestImage;
using kovela::test::color::FloorShift;
using kovela::test::color::Sat;

namespace {

const Attributes kSource = {150, 120, 8, 2, 70};
const Attributes kZero = {0, 0, 0, 0, 0};
using Table = std::vector<int>;

// The table an operation applies, read off a 1-channel image of 0..255.
Table TableOf(const std::function<void(KpImage *)> &op) {
    TestImage img(256, 1, 1);
    img.FillPattern([](int32_t x, int32_t, int32_t) { return static_cast<uint8_t>(x); });
    op(img);
    return Table(img.Row(0), img.Row(0) + 256);
}

Table LightTable(int32_t b, int32_t c) {
    return TableOf([&](KpImage *img) { kp_Light(img, nullptr, b, c); });
}
Table LightExTable(int32_t b, int32_t c, double pivot) {
    return TableOf([&](KpImage *img) { kp_LightEx(img, nullptr, b, c, pivot); });
}

// trunc, then limited to 0-255, of a value that may lie far outside int.
int SatTrunc(double v) { return v >= 255 ? 255 : v <= 0 ? 0 : static_cast<int>(std::trunc(v)); }
int SatFloor(double v) { return v >= 255 ? 255 : v <= 0 ? 0 : static_cast<int>(std::floor(v)); }

// The tables written out from their definitions.
Table ExpectedLight(int32_t brightness, int32_t contrast) {
    Table t(256);
    // The integer sums exact, in 64 bits.
    const float f = static_cast<float>(int64_t{contrast} + 100) / 100.0f;
    for (int i = 0; i < 256; ++i) {
        float v = static_cast<float>(i - 128) * f;
        v = v + static_cast<float>(int64_t{brightness} + 128);
        v = v + 0.5f;
        t[i] = SatTrunc(v);
    }
    return t;
}

Table ExpectedLightEx(int32_t brightness, int32_t contrast, double pivot) {
    Table t(256);
    const int b = std::max(-100, std::min(100, brightness));
    float cf = static_cast<float>(contrast) * 255.0f;
    cf = cf / 100.0f;
    cf = cf + 0.5f;
    const int c = static_cast<int>(std::floor(cf));
    const int p = static_cast<int>(std::floor(pivot + 0.5));
    for (int i = 0; i < 256; ++i) {
        if (c <= -255) {
            t[i] = Sat(p + b);
        } else if (c < 0) {
            double v = (i - pivot) * c;
            v = v * 0.00392157;
            v = v + i;
            v = v + b;
            t[i] = SatFloor(v);
        } else if (c >= 255) {
            t[i] = i + b >= p ? 255 : 0;
        } else {
            const double k = 65536.0 / (255 - c) - 255;
            const double x = i + b;
            double v = (x - pivot) * k;
            v = v * 0.00392157;
            v = v + x;
            v = v + 0.5;
            t[i] = SatFloor(v);
        }
    }
    return t;
}

Table ExpectedSaturationTable(int32_t amount) {
    Table t(256);
    for (int i = 0; i < 256; ++i) {
        const int p = (amount + 100) * (i - 128);
        float v = static_cast<float>(p) / 100.0f;
        v = v + 128.5f;
        t[i] = SatTrunc(v);
    }
    return t;
}

void ExpectedSaturate(const uint8_t *s, const Table &table, uint8_t *d) {
    const int B = s[0], G = s[1], R = s[2];
    const int Y = Sat(FloorShift(1868 * B + 9616 * G + 4896 * R + 8192, 14));
    const int Cr = Sat(FloorShift((R - Y) * 11682 + 8192, 14) + 128);
    const int Cb = Sat(FloorShift((B - Y) * 9241 + 8192, 14) + 128);
    const int cr = table[Cr] - 128, cb = table[Cb] - 128;
    d[0] = static_cast<uint8_t>(Sat(FloorShift(Y * 16384 + 29049 * cb + 8192, 14)));
    d[1] = static_cast<uint8_t>(Sat(FloorShift(Y * 16384 - 5636 * cb - 11698 * cr + 8192, 14)));
    d[2] = static_cast<uint8_t>(Sat(FloorShift(Y * 16384 + 22987 * cr + 8192, 14)));
}

std::vector<uint8_t> Saturate1(std::vector<uint8_t> bgr, int32_t amount) {
    TestImage img(1, 1, 3);
    for (int c = 0; c < 3; ++c) img.At(0, 0, c) = bgr[c];
    kp_Saturate(img, nullptr, amount);
    return std::vector<uint8_t>(img.Pixel(0, 0), img.Pixel(0, 0) + 3);
}

// --------------------------------------------------------------- kp_Light

TEST(Light, WorkedExamples) {
    Table identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = i;
    EXPECT_EQ(LightTable(0, 0), identity);
    const Table plus20 = LightTable(20, 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(plus20[i], std::min(i + 20, 255)) << i;
    const Table doubled = LightTable(0, 100);
    EXPECT_EQ(doubled[127], 126);
    EXPECT_EQ(doubled[128], 128);
    EXPECT_EQ(doubled[129], 130);
    EXPECT_EQ(doubled[0], 0);
    EXPECT_EQ(doubled[255], 255);
    EXPECT_EQ(LightTable(0, -100), Table(256, 128));
    const Table inverted = LightTable(0, -200);
    EXPECT_EQ(inverted[0], 255);
    EXPECT_EQ(inverted[1], 255);
    EXPECT_EQ(inverted[2], 254);
    EXPECT_EQ(inverted[255], 1);
}

TEST(Light, TablesFollowTheSinglePrecisionDefinition) {
    std::mt19937 gen(104);
    for (int n = 0; n < 300; ++n) {
        const int32_t b = static_cast<int32_t>(gen() % 801) - 400;
        const int32_t c = static_cast<int32_t>(gen() % 801) - 400;
        EXPECT_EQ(LightTable(b, c), ExpectedLight(b, c))
            << "brightness " << b << ", contrast " << c;
    }
}

TEST(Light, ExtremeArgumentsSaturate) {
    // Far beyond what a byte can hold the table saturates as its definition
    // says, without overflow in the integer sums or the float conversion.
    EXPECT_EQ(LightTable(INT32_MAX, 0), Table(256, 255));
    EXPECT_EQ(LightTable(INT32_MIN, 0), Table(256, 0));
    for (int32_t b : {INT32_MAX, INT32_MIN, 0})
        for (int32_t c : {INT32_MAX, INT32_MIN, INT32_MAX - 99, 0})
            EXPECT_EQ(LightTable(b, c), ExpectedLight(b, c)) << b << ", " << c;
    Table step(256, 0);
    for (int i = 129; i < 256; ++i) step[i] = 255;
    step[128] = 128;
    EXPECT_EQ(LightTable(0, INT32_MAX), step);
    EXPECT_EQ(LightTable(0, 2000000000), step);
    Table down(256, 255);
    for (int i = 129; i < 256; ++i) down[i] = 0;
    down[128] = 128;
    EXPECT_EQ(LightTable(0, INT32_MIN), down);
}

TEST(Light, SeparateDestinationReceivesPixelsAndAttributes) {
    TestImage src(33, 5, 4, 0, 1);
    src.FillRandom(1).SetAttributes(kSource);
    TestImage dst(33, 5, 4, 33 * 4 + 8, 2);
    dst.FillRandom(2);
    kp_Light(src, dst, 0, 0);
    EXPECT_TRUE(SamePixels(src, dst));
    EXPECT_EQ(AttributesOf(dst), kSource);
    // Contrast -100 makes every byte 128, alpha included.
    kp_Light(src, dst, 0, -100);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 33; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(dst.At(x, y, c), 128);
}

TEST(Light, MismatchesAreReportedAndNothingChanges) {
    TestImage src(8, 8, 3);
    src.SetAttributes(kSource);
    for (auto op : {std::function<void(KpImage *, KpImage *)>(
                        [](KpImage *s, KpImage *d) { kp_Light(s, d, 10, 10); }),
                    std::function<void(KpImage *, KpImage *)>(
                        [](KpImage *s, KpImage *d) { kp_LightEx(s, d, 10, 10, 128.0); }),
                    std::function<void(KpImage *, KpImage *)>(
                        [](KpImage *s, KpImage *d) { kp_Saturate(s, d, 10); })}) {
        TestImage otherCns(8, 8, 4), otherSize(8, 9, 3);
        otherCns.FillRandom(3);
        otherSize.FillRandom(4);
        const TestImage a(otherCns), b(otherSize);
        ErrorRecorder rec;
        op(src, otherCns);
        ASSERT_EQ(rec.count(), 1u);
        EXPECT_EQ(rec.last().status, KP_STS_UNMATCHED_FORMATS);
        op(src, otherSize);
        ASSERT_EQ(rec.count(), 2u);
        EXPECT_EQ(rec.last().status, KP_STS_UNMATCHED_SIZES);
        EXPECT_TRUE(SameBytes(a, otherCns));
        EXPECT_TRUE(SameBytes(b, otherSize));
        EXPECT_EQ(AttributesOf(otherCns), kZero);
        EXPECT_EQ(AttributesOf(otherSize), kZero);
    }
    TestImage other(8, 9, 3);
    ErrorRecorder rec;
    kp_Light(src, other, 1, 1);
    EXPECT_TRUE(ReportedOnce(rec, KP_STS_UNMATCHED_SIZES, u"kp_Light", u"kp_color"));
    rec.clear();
    kp_LightEx(src, other, 1, 1, 0.0);
    EXPECT_TRUE(ReportedOnce(rec, KP_STS_UNMATCHED_SIZES, u"kp_LightEx", u"kp_color"));
    rec.clear();
    kp_Saturate(src, other, 1);
    EXPECT_TRUE(ReportedOnce(rec, KP_STS_UNMATCHED_SIZES, u"kp_Saturate", u"kp_color"));
    rec.clear();
    kp_Light(nullptr, other, 1, 1);
    kp_LightEx(nullptr, other, 1, 1, 0.0);
    kp_Saturate(nullptr, other, 1);
    EXPECT_TRUE(NoReport(rec));
}

// ------------------------------------------------------------- kp_LightEx

TEST(LightEx, WorkedExamples) {
    Table step(256, 0);
    for (int i = 128; i < 256; ++i) step[i] = 255;
    EXPECT_EQ(LightExTable(0, 100, 128.0), step);
    const Table moved = LightExTable(-20, 100, 127.6);
    EXPECT_EQ(moved[147], 0);
    EXPECT_EQ(moved[148], 255);
    EXPECT_EQ(LightExTable(30, -100, 100.0), Table(256, 130));
    const Table shift50 = LightExTable(50, 0, 128.0);
    EXPECT_EQ(shift50[0], 49);
    EXPECT_EQ(shift50[128], 178);
    const Table shift10 = LightExTable(10, 0, 0.0);
    EXPECT_EQ(shift10[0], 10);
    EXPECT_EQ(shift10[126], 137);
    const Table c99 = LightExTable(0, 99, 128.0);
    EXPECT_EQ(c99[127], 42);
    EXPECT_EQ(c99[128], 128);
    EXPECT_EQ(c99[129], 214);
    EXPECT_EQ(LightExTable(150, 30, 90.0), LightExTable(100, 30, 90.0));
    EXPECT_EQ(LightExTable(-150, -30, 90.0), LightExTable(-100, -30, 90.0));
}

TEST(LightEx, TablesFollowTheDefinitionInEveryRegime) {
    std::mt19937 gen(1041);
    for (int n = 0; n < 600; ++n) {
        const int32_t b = static_cast<int32_t>(gen() % 301) - 150;
        const int32_t c = static_cast<int32_t>(gen() % 241) - 120;
        const double pivot = static_cast<double>(gen() % 40000) / 100.0 - 60.0;
        if (b == 0 && c == 0) continue;
        EXPECT_EQ(LightExTable(b, c, pivot), ExpectedLightEx(b, c, pivot))
            << "brightness " << b << ", contrast " << c << ", pivot " << pivot;
    }
}

TEST(LightEx, ExtremeArgumentsStayInTheEndRegimes) {
    EXPECT_EQ(LightExTable(5, INT32_MAX, 100.0), LightExTable(5, 100, 100.0));
    EXPECT_EQ(LightExTable(5, INT32_MIN, 100.0), LightExTable(5, -100, 100.0));
    EXPECT_EQ(LightExTable(INT32_MIN, 40, 100.0), LightExTable(-100, 40, 100.0));
    // Pivots beyond any byte: the threshold and constant regimes saturate,
    // the others pull every entry to one end.
    EXPECT_EQ(LightExTable(0, 100, 1e300), Table(256, 0));
    EXPECT_EQ(LightExTable(0, 100, -1e300), Table(256, 255));
    EXPECT_EQ(LightExTable(0, -100, 1e300), Table(256, 255));
    EXPECT_EQ(LightExTable(0, -100, -1e300), Table(256, 0));
    EXPECT_EQ(LightExTable(0, 50, 1e300), Table(256, 0));
    EXPECT_EQ(LightExTable(0, -50, 1e300), Table(256, 255));
    EXPECT_EQ(LightExTable(0, 50, std::nan("")), Table(256, 0));
}

TEST(LightEx, NoChangeReturnsAtOnceInPlaceAndCopiesToASeparateImage) {
    TestImage img(20, 3, 3);
    img.FillRandom(5);
    const TestImage before(img);
    ErrorRecorder rec;
    kp_LightEx(img, nullptr, 0, 0, 77.0);
    kp_LightEx(img, img, 0, 0, 77.0);
    EXPECT_TRUE(SameBytes(before, img));
    img.SetAttributes(kSource);
    TestImage dst(20, 3, 3, 64, 1);
    dst.FillRandom(6);
    kp_LightEx(img, dst, 0, 0, 77.0);
    EXPECT_TRUE(NoReport(rec));
    EXPECT_TRUE(SamePixels(img, dst));
    EXPECT_EQ(AttributesOf(dst), kSource);
    TestImage small(19, 3, 3);
    kp_LightEx(img, small, 0, 0, 77.0);
    EXPECT_TRUE(ReportedOnce(rec, KP_STS_UNMATCHED_SIZES, u"kp_LightEx", u"kp_color"));
}

// ------------------------------------------------------------ kp_Saturate

TEST(Saturate, WorkedExamples) {
    using B = std::vector<uint8_t>;
    EXPECT_EQ(Saturate1({10, 200, 30}, 0), (B{10, 199, 30}));
    EXPECT_EQ(Saturate1({0, 0, 255}, 0), (B{0, 0, 254}));
    EXPECT_EQ(Saturate1({10, 200, 30}, -100), (B{127, 127, 127}));
    EXPECT_EQ(Saturate1({10, 200, 30}, 100), (B{0, 255, 0}));
    for (int32_t amount : {-100, 0, 100, 12345})
        EXPECT_EQ(Saturate1({255, 255, 255}, amount), (B{255, 255, 255})) << amount;
}

TEST(Saturate, FollowsTheDefinitionOnRandomImages) {
    std::mt19937 gen(1042);
    for (int32_t cns : {3, 4, 5}) {
        for (int32_t w : {1, 7, 16, 31, 64, 333}) {
            const int32_t amount = static_cast<int32_t>(gen() % 500) - 250;
            SCOPED_TRACE(testing::Message()
                         << cns << " channels, width " << w << ", amount " << amount);
            TestImage src(w, 4, cns, w * cns + 3, 1);
            src.FillRandom(static_cast<uint32_t>(w * cns));
            TestImage dst(w, 4, cns, w * cns + 6, 3);
            dst.FillRandom(9);
            TestImage expected(dst);
            const Table table = ExpectedSaturationTable(amount);
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ExpectedSaturate(src.Pixel(x, y), table, expected.Pixel(x, y));
            kp_Saturate(src, dst, amount);
            // Bytes 3 and beyond keep the destination's own values.
            EXPECT_TRUE(SameBytes(expected, dst));
            // In place.
            TestImage img(src);
            kp_Saturate(img, nullptr, amount);
            TestImage expectedInPlace(src);
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ExpectedSaturate(src.Pixel(x, y), table, expectedInPlace.Pixel(x, y));
            EXPECT_TRUE(SameBytes(expectedInPlace, img));
        }
    }
}

TEST(Saturate, HugeAmountsSaturateWithoutOverflow) {
    TestImage src(50, 6, 3);
    src.FillRandom(10);
    for (auto [huge, large] : {std::pair{INT32_MAX, 1000000}, std::pair{INT32_MIN, -1000000}}) {
        TestImage a(src), b(src);
        kp_Saturate(a, nullptr, huge);
        kp_Saturate(b, nullptr, large);
        EXPECT_TRUE(SameBytes(b, a)) << huge;
    }
}

TEST(Saturate, OneChannelIsLeftAloneAndTwoChannelsAreRefused) {
    TestImage gray(5, 5, 1), other(7, 2, 3);
    gray.FillRandom(11);
    other.FillRandom(12);
    const TestImage g(gray), o(other);
    ErrorRecorder rec;
    kp_Saturate(gray, other, 50);
    kp_Saturate(gray, nullptr, 50);
    EXPECT_TRUE(NoReport(rec));
    EXPECT_TRUE(SameBytes(g, gray));
    EXPECT_TRUE(SameBytes(o, other));
    EXPECT_EQ(AttributesOf(other), kZero);
    TestImage two(5, 5, 2), twoDst(5, 5, 2);
    two.FillRandom(13);
    twoDst.FillRandom(14);
    const TestImage t(two), td(twoDst);
    kp_Saturate(two, twoDst, 50);
    EXPECT_TRUE(ReportedOnce(rec, KP_STS_UNSUPPORTED_FORMAT, u"kp_Saturate", u"kp_color"));
    EXPECT_TRUE(SameBytes(t, two));
    EXPECT_TRUE(SameBytes(td, twoDst));
}

// ---------------------------------------------------------------- kp_Mean

TEST(Mean, WorkedExamples) {
    EXPECT_EQ(kp_Mean(nullptr), 0.0);
    TestImage small(2, 2, 1);
    small.At(0, 0, 0) = 0, small.At(1, 0, 0) = 0, small.At(0, 1, 0) = 255, small.At(1, 1, 0) = 255;
    EXPECT_EQ(kp_Mean(small), 127.5);
    TestImage white(9, 7, 3);
    white.FillBytes(255);
    EXPECT_EQ(kp_Mean(white), 255.0);
    TestImage big(10000, 1000, 1);
    big.FillBytes(255);
    EXPECT_EQ(kp_Mean(big), 255.0);
    TestImage empty(0, 5, 3);
    EXPECT_TRUE(std::isnan(kp_Mean(empty)));
}

TEST(Mean, SumsTheGrayOfEveryPixelOnBothSidesOf1024Pixels) {
    const std::pair<int32_t, int32_t> sizes[] = {{31, 33}, {32, 32}, {1023, 1}, {1024, 1},
                                                 {5, 3},   {257, 9}, {100, 100}};
    for (auto [w, h] : sizes)
        for (int32_t cns : {1, 3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << ", " << cns << " channels");
            TestImage img(w, h, cns, w * cns + 5, 2);
            img.FillRandom(static_cast<uint32_t>(w + h + cns));
            int64_t sum = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t *p = img.Pixel(x, y);
                    sum += cns == 1
                               ? p[0]
                               : FloorShift(1872 * p[0] + 9616 * p[1] + 4896 * p[2] + 8192, 14);
                }
            EXPECT_EQ(kp_Mean(img), static_cast<double>(sum) / (w * h));
        }
}

TEST(Mean, TwoChannelsAreRefused) {
    TestImage two(4, 4, 2);
    two.FillBytes(200);
    ErrorRecorder rec;
    EXPECT_EQ(kp_Mean(two), 0.0);
    EXPECT_TRUE(ReportedOnce(rec, KP_STS_UNSUPPORTED_FORMAT, u"kp_Mean", u"kp_color"));
}

}  // namespace
