// kp_Copy, kp_Repeat, kp_RepeatRect, kp_Flip through the public header.
#include <gtest/gtest.h>

#include <climits>
#include <string>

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

const Attributes kSourceAttributes = {300, 150, 24, 7, 85};
const Attributes kZeroAttributes = {0, 0, 0, 0, 0};

// ------------------------------------------------------------------ kp_Copy

TEST(Copy, ChecksInOrderAndCopiesAttributesBeforeTheMaskChecks) {
    struct Case {
        const char *name;
        int32_t srcW, srcH, srcCns, dstW, dstH, dstCns;
        int32_t maskW, maskH, maskCns;  // maskCns 0: no mask
        int32_t status;
        bool attributesCopied;
    } cases[] = {
        {"channels before sizes", 5, 4, 3, 6, 4, 1, 0, 0, 0, -205, false},
        {"width", 5, 4, 3, 6, 4, 3, 0, 0, 0, -209, false},
        {"height", 5, 4, 3, 5, 3, 3, 0, 0, 0, -209, false},
        {"3-channel mask", 5, 4, 3, 5, 4, 3, 5, 4, 3, -208, true},
        {"mask channels before mask size", 5, 4, 3, 5, 4, 3, 2, 2, 3, -208, true},
        {"mask width", 5, 4, 3, 5, 4, 3, 4, 4, 1, -209, true},
        {"mask height", 5, 4, 1, 5, 4, 1, 5, 5, 1, -209, true},
        {"masked 2 channels", 5, 4, 2, 5, 4, 2, 5, 4, 1, -210, true},
        {"masked 5 channels", 5, 4, 5, 5, 4, 5, 5, 4, 1, -210, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage src(c.srcW, c.srcH, c.srcCns);
        TestImage dst(c.dstW, c.dstH, c.dstCns);
        src.FillRandom(1);
        src.SetAttributes(kSourceAttributes);
        dst.FillRandom(2);
        const TestImage before(dst);
        TestImage mask(c.maskW, c.maskH, c.maskCns ? c.maskCns : 1);
        mask.FillBytes(1);
        ErrorRecorder rec;
        kp_Copy(src, dst, c.maskCns ? mask.get() : nullptr);
        EXPECT_TRUE(ReportedOnce(rec, c.status, u"kp_Copy", u"kp_copy"));
        EXPECT_TRUE(SameBytes(before, dst));
        EXPECT_EQ(AttributesOf(dst), c.attributesCopied ? kSourceAttributes : kZeroAttributes);
    }
}

TEST(Copy, UnmaskedCopiesEveryChannelCountAndNoPadByte) {
    struct Case {
        int32_t w, h, cns, srcStep, dstStep, dstOffset;
    } cases[] = {
        {7, 5, 1, 0, 0, 0},  {7, 5, 3, 23, 29, 1}, {9, 6, 4, 0, 41, 3},  {5, 3, 2, 0, 0, 0},
        {3, 4, 5, 17, 0, 2}, {1, 1, 3, 0, 0, 0},   {6, 2, 3, -20, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.cns);
        TestImage src(c.w, c.h, c.cns, c.srcStep);
        TestImage dst(c.w, c.h, c.cns, c.dstStep, c.dstOffset);
        src.FillRandom(3);
        src.SetAttributes(kSourceAttributes);
        dst.FillRandom(4);
        TestImage expected(dst);
        expected.FillPattern([&](int32_t x, int32_t y, int32_t ch) { return src.At(x, y, ch); });
        ErrorRecorder rec;
        kp_Copy(src, dst, nullptr);
        EXPECT_TRUE(NoReport(rec));
        EXPECT_TRUE(SameBytes(expected, dst));
        EXPECT_EQ(AttributesOf(dst), kSourceAttributes);
    }
}

TEST(Copy, MaskedCopiesOnlySelectedPixels) {
    for (int32_t cns : {1, 3, 4}) {
        for (int32_t w : {1, 17, 40, 67}) {
            SCOPED_TRACE(testing::Message() << w << " pixels, " << cns << " channels");
            const int32_t h = 5;
            TestImage src(w, h, cns, w * cns + 7, 1);
            TestImage dst(w, h, cns, 0, 2);
            TestImage mask(w, h, 1, w + 3, 3);
            src.FillRandom(5);
            dst.FillRandom(6);
            mask.FillPattern([](int32_t x, int32_t y, int32_t) {
                return static_cast<uint8_t>((x * 7 + y * 3) % 5 < 2 ? 0 : (x + y) | 1);
            });
            TestImage expected(dst);
            expected.FillPattern([&](int32_t x, int32_t y, int32_t ch) {
                return mask.At(x, y, 0) ? src.At(x, y, ch) : dst.At(x, y, ch);
            });
            ErrorRecorder rec;
            kp_Copy(src, dst, mask);
            EXPECT_TRUE(NoReport(rec));
            EXPECT_TRUE(SameBytes(expected, dst));
        }
    }
}

TEST(Copy, ZeroMaskLeavesPixelsButCopiesAttributes) {
    TestImage src(9, 4, 3), dst(9, 4, 3), mask(9, 4, 1);
    src.FillRandom(7);
    src.SetAttributes(kSourceAttributes);
    dst.FillRandom(8);
    mask.FillBytes(0);
    const TestImage before(dst);
    kp_Copy(src, dst, mask);
    EXPECT_TRUE(SameBytes(before, dst));
    EXPECT_EQ(AttributesOf(dst), kSourceAttributes);
}

TEST(Copy, SameRecordOrSameBufferChangesNothing) {
    TestImage img(13, 6, 3, 44);
    img.FillRandom(9);
    img.SetAttributes(kSourceAttributes);
    const TestImage before(img);
    ErrorRecorder rec;
    kp_Copy(img, img, nullptr);
    EXPECT_TRUE(SameBytes(before, img));
    EXPECT_EQ(AttributesOf(img), kSourceAttributes);

    // A second record over the same buffer: no block copy onto itself.
    KpImage *alias = kp_AttachImageData(img.w(), img.h(), img.cns(), img.step(), img->data);
    kp_Copy(img, alias, nullptr);
    EXPECT_TRUE(SameBytes(before, img));
    EXPECT_EQ(AttributesOf(alias), kSourceAttributes);
    kp_ReleaseImage(&alias);
    EXPECT_TRUE(NoReport(rec));
}

TEST(Copy, RecordsOneRowApartCopyRowByRowFromTheTop) {
    // dst row y is src row y + 1 of the same buffer: rows move up by one.
    TestImage buffer(8, 6, 1);
    buffer.FillPattern(
        [](int32_t x, int32_t y, int32_t) { return static_cast<uint8_t>(y * 16 + x); });
    KpImage *src = kp_AttachImageData(8, 5, 1, buffer.step(), buffer.Row(1));
    KpImage *dst = kp_AttachImageData(8, 5, 1, buffer.step(), buffer.Row(0));
    kp_Copy(src, dst, nullptr);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(buffer.At(x, y, 0), (y + 1) * 16 + x);
    kp_ReleaseImage(&src);
    kp_ReleaseImage(&dst);
}

TEST(Copy, NullRecordsReturnSilently) {
    TestImage img(4, 4, 1);
    img.FillRandom(10);
    const TestImage before(img);
    ErrorRecorder rec;
    kp_Copy(nullptr, img, nullptr);
    kp_Copy(img, nullptr, img);
    EXPECT_TRUE(NoReport(rec));
    EXPECT_TRUE(SameBytes(before, img));
}

// ------------------------------------------------------- kp_Repeat, kp_RepeatRect

// dst after tiling src over the rectangle (x0, y0, w, h) of `before`.
TestImage Tiled(const TestImage &before, const TestImage &src, int32_t x0, int32_t y0, int32_t w,
                int32_t h) {
    TestImage expected(before);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < src.cns(); ++c)
                expected.At(x0 + x, y0 + y, c) = src.At(x % src.w(), y % src.h(), c);
    return expected;
}

TEST(Repeat, TilesFromTheTopLeftAndCutsTheLastTiles) {
    struct Case {
        int32_t srcW, srcH, dstW, dstH, cns;
    } cases[] = {
        {2, 2, 5, 3, 3}, {3, 1, 7, 4, 1},  {1, 1, 5, 5, 4}, {4, 4, 2, 3, 3},
        {5, 3, 5, 3, 1}, {3, 2, 11, 7, 2}, {7, 5, 3, 9, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " onto " << c.dstW << "x"
                                        << c.dstH << "x" << c.cns);
        TestImage src(c.srcW, c.srcH, c.cns, c.srcW * c.cns + 5);
        TestImage dst(c.dstW, c.dstH, c.cns, 0, 1);
        src.FillRandom(11);
        src.SetAttributes(kSourceAttributes);
        dst.FillRandom(12);
        const TestImage expected = Tiled(dst, src, 0, 0, c.dstW, c.dstH);
        ErrorRecorder rec;
        kp_Repeat(src, dst);
        EXPECT_TRUE(NoReport(rec));
        EXPECT_TRUE(SameBytes(expected, dst));
        EXPECT_EQ(AttributesOf(dst), kZeroAttributes);
    }
}

TEST(Repeat, EmptySourceWritesNothing) {
    for (auto size : {std::pair{0, 3}, std::pair{3, 0}, std::pair{0, 0}}) {
        TestImage src(size.first, size.second, 3);
        TestImage dst(6, 4, 3);
        dst.FillRandom(13);
        const TestImage before(dst);
        ErrorRecorder rec;
        kp_Repeat(src, dst);
        kp_RepeatRect(src, dst, 1, 1, 3, 2);
        EXPECT_TRUE(NoReport(rec));
        EXPECT_TRUE(SameBytes(before, dst));
    }
}

TEST(Repeat, ChannelMismatchIsReportedUnderKpRepeat) {
    TestImage src(2, 2, 1), dst(6, 4, 3);
    dst.FillRandom(14);
    const TestImage before(dst);
    {
        ErrorRecorder rec;
        kp_Repeat(src, dst);
        EXPECT_TRUE(ReportedOnce(rec, -205, u"kp_Repeat", u"kp_copy"));
    }
    {
        ErrorRecorder rec;
        kp_RepeatRect(src, dst, 1, 1, 2, 2);
        EXPECT_TRUE(ReportedOnce(rec, -205, u"kp_Repeat", u"kp_copy"));
    }
    EXPECT_TRUE(SameBytes(before, dst));
}

TEST(RepeatRect, MovesTheOriginIntoTheImageThenCutsTheSize) {
    // A 20 x 6 destination.
    struct Case {
        int32_t x, y, w, h;
        int32_t x0, y0, w1, h1;  // the covered rectangle; w1 0: nothing
    } cases[] = {
        {-5, 0, 10, 3, 0, 0, 10, 3},
        {500, 0, 10, 2, 19, 0, 1, 2},
        {20, 6, 5, 5, 19, 5, 1, 1},
        {18, 4, 10, 10, 18, 4, 2, 2},
        {-3, -3, 2, 2, 0, 0, 2, 2},
        {3, 1, 4, 3, 3, 1, 4, 3},
        {2, 2, 0, 3, 0, 0, 0, 0},
        {2, 2, 3, -1, 0, 0, 0, 0},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 20, 6},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 19, 5, 1, 1},
        {5, 5, INT_MIN, 2, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "rect " << c.x << ", " << c.y << ", " << c.w << ", " << c.h);
        TestImage src(3, 2, 3);
        TestImage dst(20, 6, 3, 64);
        src.FillRandom(15);
        dst.FillRandom(16);
        const TestImage expected = Tiled(dst, src, c.x0, c.y0, c.w1, c.h1);
        ErrorRecorder rec;
        kp_RepeatRect(src, dst, c.x, c.y, c.w, c.h);
        EXPECT_TRUE(NoReport(rec));
        EXPECT_TRUE(SameBytes(expected, dst));
    }
}

TEST(RepeatRect, DestinationWithoutPixelsDoesNothing) {
    TestImage src(3, 2, 3);
    for (auto size : {std::pair{0, 4}, std::pair{4, 0}}) {
        TestImage dst(size.first, size.second, 3);
        ErrorRecorder rec;
        kp_RepeatRect(src, dst, 0, 0, 2, 2);
        kp_RepeatRect(nullptr, dst, 0, 0, 2, 2);
        EXPECT_TRUE(NoReport(rec));
    }
}

TEST(RepeatRect, TilingAViewOfItsOwnSourceIsSafe) {
    // The source is the image's top-left 2 x 2; the rectangle overlaps it.
    TestImage img(9, 7, 3);
    img.FillRandom(17);
    KpImage *corner = kp_AttachImageData(2, 2, 3, img.step(), img->data);
    kp_RepeatRect(corner, img, 2, 2, 7, 5);
    for (int32_t y = 2; y < 7; ++y)
        for (int32_t x = 2; x < 9; ++x)
            for (int32_t c = 0; c < 3; ++c)
                ASSERT_EQ(img.At(x, y, c), img.At(x % 2, y % 2, c)) << x << ", " << y;
    kp_ReleaseImage(&corner);
}

// ------------------------------------------------------------------- kp_Flip

// The pixel that a flip of mode `mode` brings to (x, y).
uint8_t Flipped(const TestImage &src, int32_t mode, int32_t x, int32_t y, int32_t c) {
    const int32_t sx = mode == 0 ? x : src.w() - 1 - x;
    const int32_t sy = mode > 0 ? y : src.h() - 1 - y;
    return src.At(sx, sy, c);
}

enum class Target { kSeparate, kNullInPlace, kSameRecord, kSharedBuffer };

TEST(Flip, EveryModeAndTargetOnOddSizesAndSteps) {
    struct Geometry {
        int32_t w, h, stepPad, offset;
    } geometries[] = {
        {1, 1, 0, 0},  {2, 3, 1, 1},   {7, 5, 5, 3},  {33, 4, 3, 2},
        {65, 3, 0, 1}, {100, 2, 9, 0}, {16, 7, 2, 0},
    };
    const Target targets[] = {Target::kSeparate, Target::kNullInPlace, Target::kSameRecord,
                              Target::kSharedBuffer};
    for (int32_t cns : {1, 3, 4}) {
        for (const Geometry &g : geometries) {
            for (int32_t mode : {0, 1, 3, -1, -7}) {
                for (Target target : targets) {
                    SCOPED_TRACE(testing::Message()
                                 << g.w << "x" << g.h << "x" << cns << " mode " << mode
                                 << " target " << static_cast<int>(target));
                    const int32_t step = g.w * cns + g.stepPad;
                    TestImage src(g.w, g.h, cns, step, g.offset);
                    src.FillRandom(18 + g.w);
                    const TestImage original(src);
                    ErrorRecorder rec;
                    if (target == Target::kSeparate) {
                        TestImage dst(g.w, g.h, cns, step + 4, 3 - g.offset);
                        dst.FillRandom(19);
                        TestImage expected(dst);
                        expected.FillPattern([&](int32_t x, int32_t y, int32_t c) {
                            return Flipped(original, mode, x, y, c);
                        });
                        kp_Flip(src, dst, mode);
                        EXPECT_TRUE(SameBytes(expected, dst));
                        EXPECT_TRUE(SameBytes(original, src));
                    } else {
                        TestImage expected(src);
                        expected.FillPattern([&](int32_t x, int32_t y, int32_t c) {
                            return Flipped(original, mode, x, y, c);
                        });
                        if (target == Target::kNullInPlace) {
                            kp_Flip(src, nullptr, mode);
                        } else if (target == Target::kSameRecord) {
                            kp_Flip(src, src, mode);
                        } else {
                            KpImage *alias = kp_AttachImageData(g.w, g.h, cns, step, src->data);
                            kp_Flip(src, alias, mode);
                            kp_ReleaseImage(&alias);
                        }
                        EXPECT_TRUE(SameBytes(expected, src));
                    }
                    EXPECT_TRUE(NoReport(rec));
                }
            }
        }
    }
}

TEST(Flip, BottomUpRecords) {
    TestImage src(11, 5, 3, -36), dst(11, 5, 3, 40);
    src.FillRandom(20);
    for (int32_t mode : {0, 1, -1}) {
        dst.FillRandom(21);
        TestImage expected(dst);
        expected.FillPattern(
            [&](int32_t x, int32_t y, int32_t c) { return Flipped(src, mode, x, y, c); });
        kp_Flip(src, dst, mode);
        EXPECT_TRUE(SameBytes(expected, dst)) << "mode " << mode;
    }
}

TEST(Flip, VerticalFlipTakesAnyChannelCount) {
    for (int32_t cns : {2, 5}) {
        TestImage src(7, 4, cns), dst(7, 4, cns);
        src.FillRandom(22);
        src.SetAttributes(kSourceAttributes);
        dst.FillRandom(23);
        TestImage expected(dst);
        expected.FillPattern(
            [&](int32_t x, int32_t y, int32_t c) { return Flipped(src, 0, x, y, c); });
        ErrorRecorder rec;
        kp_Flip(src, dst, 0);
        EXPECT_TRUE(NoReport(rec));
        EXPECT_TRUE(SameBytes(expected, dst));
        EXPECT_EQ(AttributesOf(dst), kSourceAttributes);
    }
}

TEST(Flip, ChecksInOrderAndCopiesAttributesBeforeTheChannelCheck) {
    struct Case {
        const char *name;
        int32_t srcW, srcH, srcCns, dstW, dstH, dstCns, mode, status;
        bool attributesCopied;
    } cases[] = {
        {"channels before sizes", 4, 4, 3, 5, 4, 4, 0, -205, false},
        {"width", 4, 4, 3, 5, 4, 3, 1, -209, false},
        {"height", 4, 4, 3, 4, 3, 3, -1, -209, false},
        {"mirror of 2 channels", 4, 4, 2, 4, 4, 2, 1, -210, true},
        {"half turn of 5 channels", 4, 4, 5, 4, 4, 5, -2, -210, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage src(c.srcW, c.srcH, c.srcCns), dst(c.dstW, c.dstH, c.dstCns);
        src.FillRandom(24);
        src.SetAttributes(kSourceAttributes);
        dst.FillRandom(25);
        const TestImage before(dst);
        ErrorRecorder rec;
        kp_Flip(src, dst, c.mode);
        EXPECT_TRUE(ReportedOnce(rec, c.status, u"kp_Flip", u"kp_copy"));
        EXPECT_TRUE(SameBytes(before, dst));
        EXPECT_EQ(AttributesOf(dst), c.attributesCopied ? kSourceAttributes : kZeroAttributes);
    }
}

TEST(Flip, InPlaceKeepsAttributesAndNullSourceIsSilent) {
    TestImage img(5, 3, 2);
    img.SetAttributes(kSourceAttributes);
    ErrorRecorder rec;
    kp_Flip(img, nullptr, 1);
    EXPECT_TRUE(ReportedOnce(rec, -210, u"kp_Flip", u"kp_copy"));
    EXPECT_EQ(AttributesOf(img), kSourceAttributes);
    rec.clear();
    kp_Flip(nullptr, img, 0);
    kp_Flip(nullptr, nullptr, -1);
    EXPECT_TRUE(NoReport(rec));
}

}  // namespace
