// kp_LUT, kp_Fill, kp_FillRect and kp_SetZero through the public header.
#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kovela.h"
#include "kp_test_images.h"
#include "kp_test_support.h"

using kovela::test::Attributes;
using kovela::test::AttributesOf;
using kovela::test::ErrorRecorder;
using kovela::test::NoReport;
using kovela::test::ReportedOnce;
using kovela::test::SameBytes;
using kovela::test::TestImage;

namespace {

const Attributes kSource = {600, 300, 32, 3, 75};
const Attributes kZero = {0, 0, 0, 0, 0};

std::vector<uint8_t> RandomTable(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> t(size);
    for (uint8_t &b : t) b = static_cast<uint8_t>(gen() >> 24);
    return t;
}

// ------------------------------------------------------------------- kp_LUT

TEST(Lut, SharedAndPerChannelTablesOnOddSizesAndSteps) {
    struct Case {
        int32_t cns, lutCns;
    } cases[] = {
        {1, 1}, {3, 1}, {4, 1}, {2, 1}, {5, 1}, {2, 2}, {3, 3}, {4, 4},
    };
    for (const Case &c : cases) {
        for (int32_t w : {1, 3, 31, 32, 33, 97}) {
            SCOPED_TRACE(testing::Message()
                         << c.cns << " channels, table of " << c.lutCns << ", width " << w);
            const std::vector<uint8_t> table = RandomTable(256 * c.lutCns, 60 + c.cns);
            TestImage src(w, 4, c.cns, w * c.cns + 5, 1);
            TestImage dst(w, 4, c.cns, 0, 2);
            src.FillRandom(61).SetAttributes(kSource);
            dst.FillRandom(62);
            TestImage expected(dst);
            expected.FillPattern([&](int32_t x, int32_t y, int32_t ch) {
                const uint8_t v = src.At(x, y, ch);
                return c.lutCns == 1 ? table[v] : table[v * c.cns + ch];
            });
            ErrorRecorder rec;
            kp_LUT(src, dst, table.data(), c.lutCns);
            EXPECT_TRUE(NoReport(rec));
            EXPECT_TRUE(SameBytes(expected, dst));
            EXPECT_EQ(AttributesOf(dst), kSource);
        }
    }
}

TEST(Lut, PerChannelTableChangesOneChannel) {
    // Entries 3v + 2 hold 255, all others v: every red byte becomes 255.
    std::vector<uint8_t> table(768);
    for (int v = 0; v < 256; ++v) {
        table[3 * v] = table[3 * v + 1] = static_cast<uint8_t>(v);
        table[3 * v + 2] = 255;
    }
    TestImage img(9, 3, 3);
    img.FillRandom(63);
    TestImage expected(img);
    expected.FillPattern(
        [&](int32_t x, int32_t y, int32_t c) { return c == 2 ? uint8_t{255} : img.At(x, y, c); });
    kp_LUT(img, img, table.data(), 3);
    EXPECT_TRUE(SameBytes(expected, img));
}

TEST(Lut, IdentityCopiesPixelsAndAttributes) {
    std::vector<uint8_t> identity(256);
    std::iota(identity.begin(), identity.end(), 0);
    TestImage src(19, 5, 4), dst(19, 5, 4, 80);
    src.FillRandom(64).SetAttributes(kSource);
    dst.FillRandom(65);
    TestImage expected(dst);
    expected.FillPattern([&](int32_t x, int32_t y, int32_t c) { return src.At(x, y, c); });
    kp_LUT(src, dst, identity.data(), 1);
    EXPECT_TRUE(SameBytes(expected, dst));
    EXPECT_EQ(AttributesOf(dst), kSource);
}

TEST(Lut, InPlaceMapsAndKeepsAttributes) {
    const std::vector<uint8_t> table = RandomTable(256, 66);
    for (int32_t w : {5, 64, 130}) {
        TestImage img(w, 3, 1, w + 3);
        img.FillRandom(67).SetAttributes(1, 2, 3, 4, 5);
        TestImage expected(img);
        expected.FillPattern([&](int32_t x, int32_t y, int32_t) { return table[img.At(x, y, 0)]; });
        kp_LUT(img, img, table.data(), 1);
        EXPECT_TRUE(SameBytes(expected, img));
        EXPECT_EQ(AttributesOf(img), (Attributes{1, 2, 3, 4, 5}));
    }
}

TEST(Lut, ChecksInOrder) {
    const std::u16string tableMessage =
        u"\"The LUT must be continuous array \\n\" \"with 256 elements of the same type as "
        u"destination\"";
    ASSERT_EQ(tableMessage.size(), 89u);
    struct Case {
        const char *name;
        int32_t srcW, srcCns, dstW, dstCns, lutCns, status;
        bool tableMessage;
    } cases[] = {
        {"size before channels", 6, 3, 7, 1, 1, -209, false},
        {"channels", 6, 3, 6, 4, 1, -205, false},
        {"table of 2 on 3 channels", 6, 3, 6, 3, 2, -5, true},
        {"table of 0", 6, 3, 6, 3, 0, -5, true},
        {"table of 3 on 4 channels", 6, 4, 6, 4, 3, -5, true},
        // No per-channel kernel exists beyond 4 channels.
        {"table of 5 on 5 channels", 6, 5, 6, 5, 5, -210, false},
    };
    const std::vector<uint8_t> table = RandomTable(256 * 5, 68);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage src(c.srcW, 3, c.srcCns), dst(c.dstW, 3, c.dstCns);
        src.FillRandom(69).SetAttributes(kSource);
        dst.FillRandom(70);
        const TestImage before(dst);
        ErrorRecorder rec;
        kp_LUT(src, dst, table.data(), c.lutCns);
        EXPECT_TRUE(ReportedOnce(rec, c.status, u"kp_LUT", u"kp_copy",
                                 c.tableMessage ? tableMessage : u"\"\""));
        EXPECT_TRUE(SameBytes(before, dst));
        EXPECT_EQ(AttributesOf(dst), kZero);
    }
}

TEST(Lut, NullRecordsReturnSilently) {
    TestImage img(3, 3, 1);
    const std::vector<uint8_t> table(256);
    ErrorRecorder rec;
    kp_LUT(nullptr, img, table.data(), 1);
    kp_LUT(img, nullptr, table.data(), 1);
    EXPECT_TRUE(NoReport(rec));
}

// ------------------------------------------------------------------ kp_Fill

constexpr int32_t kColour = 64 | (128 << 8) | (255 << 16) | (10 << 24);  // R 64 G 128 B 255 A 10

TEST(Fill, ColourBytesPerChannelCountWithAndWithoutMask) {
    struct Case {
        int32_t cns;
        bool masked;
        uint8_t pixel[4];
    } cases[] = {
        {1, false, {128}},  // the green byte
        {1, true, {255}},   // the blue byte
        {3, false, {255, 128, 64}},
        {3, true, {255, 128, 64}},
        {4, false, {255, 128, 64, 10}},
        {4, true, {255, 128, 64, 10}},
    };
    for (const Case &c : cases) {
        for (int32_t w : {1, 2, 3, 4, 5, 7, 13, 50}) {
            SCOPED_TRACE(testing::Message()
                         << c.cns << " channels, masked " << c.masked << ", width " << w);
            TestImage img(w, 4, c.cns, w * c.cns + 3, 1);
            TestImage mask(w, 4, 1, w + 1);
            img.FillRandom(71);
            mask.FillPattern([](int32_t x, int32_t y, int32_t) {
                return static_cast<uint8_t>((x + 2 * y) % 3 ? 0 : 9);
            });
            TestImage expected(img);
            expected.FillPattern([&](int32_t x, int32_t y, int32_t ch) {
                return !c.masked || mask.At(x, y, 0) ? c.pixel[ch] : img.At(x, y, ch);
            });
            ErrorRecorder rec;
            kp_Fill(img, kColour, c.masked ? mask.get() : nullptr);
            EXPECT_TRUE(NoReport(rec));
            EXPECT_TRUE(SameBytes(expected, img));
        }
    }
}

TEST(Fill, ChecksInOrder) {
    struct Case {
        const char *name;
        int32_t cns, h, maskW, maskH, maskCns;  // maskCns 0: no mask
        int32_t status;
    } cases[] = {
        {"2 channels", 2, 3, 0, 0, 0, -210},
        {"2 channels without rows", 2, 0, 0, 0, 0, -210},
        {"2 channels with a mask", 2, 3, 6, 3, 1, -210},
        {"3-channel mask before the image's channels", 2, 3, 6, 3, 3, -208},
        {"mask channels before mask size", 3, 3, 2, 2, 4, -208},
        {"mask width", 3, 3, 5, 3, 1, -209},
        {"mask height", 1, 3, 6, 4, 1, -209},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage img(6, c.h, c.cns);
        img.FillRandom(72);
        const TestImage before(img);
        TestImage mask(c.maskW, c.maskH, c.maskCns ? c.maskCns : 1);
        mask.FillBytes(1);
        ErrorRecorder rec;
        kp_Fill(img, kColour, c.maskCns ? mask.get() : nullptr);
        EXPECT_TRUE(ReportedOnce(rec, c.status, u"kp_Fill", u"kp_copy"));
        EXPECT_TRUE(SameBytes(before, img));
    }
}

TEST(Fill, EmptyImagesAndNullAreSilent) {
    ErrorRecorder rec;
    for (int32_t cns : {1, 3, 4}) {
        TestImage noRows(5, 0, cns), noColumns(0, 3, cns);
        kp_Fill(noRows, kColour, nullptr);
        kp_Fill(noColumns, kColour, nullptr);
    }
    TestImage mask(5, 5, 1);
    kp_Fill(nullptr, kColour, mask);
    EXPECT_TRUE(NoReport(rec));
}

TEST(Fill, RowsOfAShortStepOverlapSafely) {
    // An attached buffer whose rows overlap (step 5 < 9 bytes a row).
    TestImage img(3, 4, 3, 5);
    img.FillBytes(0);
    kp_Fill(img, kColour, nullptr);
    const uint8_t bgr[3] = {255, 128, 64};
    for (int32_t x = 0; x < 3; ++x)
        for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(img.At(x, 3, c), bgr[c]);
}

// -------------------------------------------------------------- kp_FillRect

TEST(FillRect, MovesTheOriginIntoTheImageThenCutsTheSize) {
    // A 12 x 5 image.
    struct Case {
        int32_t x, y, w, h;
        int32_t x0, y0, w1, h1;  // filled rectangle; w1 0: nothing
    } cases[] = {
        {-5, 0, 10, 2, 0, 0, 10, 2},
        {12, 1, 3, 2, 11, 1, 1, 2},
        {500, 500, 9, 9, 11, 4, 1, 1},
        {9, 3, 10, 10, 9, 3, 3, 2},
        {2, 1, 0, 3, 0, 0, 0, 0},
        {2, 1, 3, -1, 0, 0, 0, 0},
        {INT_MIN, 2, INT_MAX, 1, 0, 2, 12, 1},
        {4, 2, 3, 2, 4, 2, 3, 2},
    };
    for (int32_t cns : {1, 3, 4}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << cns << " channels, rect " << c.x << ", " << c.y
                                            << ", " << c.w << ", " << c.h);
            TestImage img(12, 5, cns, 12 * cns + 6, 2);
            img.FillRandom(73);
            TestImage expected(img);
            const uint8_t pixel[4] = {255, 128, 64, 10};
            for (int32_t y = c.y0; y < c.y0 + c.h1; ++y)
                for (int32_t x = c.x0; x < c.x0 + c.w1; ++x)
                    for (int32_t ch = 0; ch < cns; ++ch)
                        expected.At(x, y, ch) = cns == 1 ? 128 : pixel[ch];
            ErrorRecorder rec;
            kp_FillRect(img, kColour, c.x, c.y, c.w, c.h, nullptr);
            EXPECT_TRUE(NoReport(rec));
            EXPECT_TRUE(SameBytes(expected, img));
        }
    }
}

TEST(FillRect, MaskCoversTheClippedRectangle) {
    TestImage img(10, 6, 3);
    img.FillRandom(74);
    const TestImage before(img);
    {
        // A mask of the image's size on a smaller rectangle: -209 from kp_Fill.
        TestImage whole(10, 6, 1);
        whole.FillBytes(1);
        ErrorRecorder rec;
        kp_FillRect(img, kColour, 2, 1, 4, 3, whole);
        EXPECT_TRUE(ReportedOnce(rec, -209, u"kp_Fill", u"kp_copy"));
        EXPECT_TRUE(SameBytes(before, img));
    }
    // x = -3, w = 5 covers columns 0 to 4; the mask is 5 x 2, its (0, 0) at (0, 4).
    TestImage mask(5, 2, 1);
    mask.FillPattern(
        [](int32_t x, int32_t y, int32_t) { return static_cast<uint8_t>((x + y) % 2); });
    TestImage expected(img);
    const uint8_t bgr[3] = {255, 128, 64};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 5; ++x)
            if (mask.At(x, y, 0))
                for (int32_t c = 0; c < 3; ++c) expected.At(x, 4 + y, c) = bgr[c];
    ErrorRecorder rec;
    kp_FillRect(img, kColour, -3, 4, 5, 9, mask);
    EXPECT_TRUE(NoReport(rec));
    EXPECT_TRUE(SameBytes(expected, img));
}

TEST(FillRect, ImageWithoutPixelsOrNullIsSilent) {
    ErrorRecorder rec;
    TestImage noColumns(0, 4, 3), noRows(4, 0, 2);
    kp_FillRect(noColumns, kColour, 0, 0, 3, 3, nullptr);
    kp_FillRect(noRows, kColour, 0, 0, 3, 3, nullptr);  // no view, so no -210
    kp_FillRect(nullptr, kColour, 0, 0, 3, 3, nullptr);
    EXPECT_TRUE(NoReport(rec));
    // With pixels the channel check is kp_Fill's.
    TestImage twoChannels(4, 4, 2);
    kp_FillRect(twoChannels, kColour, 0, 0, 3, 3, nullptr);
    EXPECT_TRUE(ReportedOnce(rec, -210, u"kp_Fill", u"kp_copy"));
}

// --------------------------------------------------------------- kp_SetZero

TEST(SetZero, ClearsEveryByteOfTheBufferPadIncluded) {
    for (int32_t cns : {1, 2, 3, 4}) {
        TestImage img(7, 5, cns, 7 * cns + 5);
        img.FillRandom(75);
        TestImage expected(img);
        expected.FillBytes(0);
        ErrorRecorder rec;
        kp_SetZero(img);
        EXPECT_TRUE(NoReport(rec));
        EXPECT_TRUE(SameBytes(expected, img));
    }
}

TEST(SetZero, NullOrNoBufferWritesNothing) {
    kp_SetZero(nullptr);
    // A bottom-up record: step x h is negative.
    TestImage bottomUp(6, 4, 3, -20);
    bottomUp.FillRandom(76);
    const TestImage before(bottomUp);
    kp_SetZero(bottomUp);
    EXPECT_TRUE(SameBytes(before, bottomUp));
    // Records whose step x h leaves the 32-bit range describe no buffer
    // (the first wraps to 0, the second to a negative size).
    TestImage small(4, 4, 1);
    small.FillRandom(77);
    const TestImage smallBefore(small);
    KpImage forged = *small.get();
    for (auto [step, h] : {std::pair{1 << 20, 1 << 12}, std::pair{65536, 40000}}) {
        forged.step = step;
        forged.h = h;
        kp_SetZero(&forged);
    }
    EXPECT_TRUE(SameBytes(smallBefore, small));
}

}  // namespace
