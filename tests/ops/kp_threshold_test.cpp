// kp_Threshold through the public header.
#include <gtest/gtest.h>

#include <functional>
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

// A 1-channel image holding every byte value once per row (w 256), after a shift.
TestImage AllValues(int32_t h, int32_t step, int32_t offset) {
    TestImage img(256, h, 1, step, offset);
    img.FillRandom(80);
    img.FillPattern([](int32_t x, int32_t y, int32_t) { return static_cast<uint8_t>(x + 37 * y); });
    return img;
}

TEST(Threshold, TypesThresholdsAndMaxvals) {
    using Rule = std::function<int(int v)>;
    struct Case {
        const char *name;
        int32_t t, maxval, type;
        Rule expected;
    } cases[] = {
        {"two-level", 128, 255, 0, [](int v) { return v <= 128 ? 0 : 255; }},
        {"inverted", 128, 255, 1, [](int v) { return v <= 128 ? 255 : 0; }},
        {"truncation", 128, 255, 2, [](int v) { return v <= 128 ? v : 128; }},
        {"to zero", 128, 255, 3, [](int v) { return v <= 128 ? 0 : v; }},
        {"inverted to zero", 128, 255, 4, [](int v) { return v <= 128 ? v : 0; }},
        {"types 5 6 7 are two-level", 100, 200, 5, [](int v) { return v <= 100 ? 0 : 200; }},
        {"type 6", 100, 200, 6, [](int v) { return v <= 100 ? 0 : 200; }},
        {"type 7", 100, 200, 7, [](int v) { return v <= 100 ? 0 : 200; }},
        {"type 8 is 0", 100, 200, 8, [](int v) { return v <= 100 ? 0 : 200; }},
        {"type 9 is 1", 100, 200, 9, [](int v) { return v <= 100 ? 200 : 0; }},
        {"type -1 is 7", 100, 200, -1, [](int v) { return v <= 100 ? 0 : 200; }},
        {"t -1, type 0", -1, 77, 0, [](int) { return 77; }},
        {"t -1, type 1", -1, 77, 1, [](int) { return 0; }},
        {"t -1, type 2 truncates to 255", -1, 77, 2, [](int) { return 255; }},
        {"t -1, type 3", -1, 77, 3, [](int v) { return v; }},
        {"t -1, type 4", -1, 77, 4, [](int) { return 0; }},
        {"t 255, type 0", 255, 77, 0, [](int) { return 0; }},
        {"t 100000, type 1", 100000, 77, 1, [](int) { return 77; }},
        {"t 256, type 2", 256, 77, 2, [](int v) { return v; }},
        {"t 255, type 3", 255, 77, 3, [](int) { return 0; }},
        {"t 100000, type 4", 100000, 77, 4, [](int v) { return v; }},
        {"t 0", 0, 255, 0, [](int v) { return v == 0 ? 0 : 255; }},
        {"maxval 300 wraps to 44", 50, 300, 0, [](int v) { return v <= 50 ? 0 : 44; }},
        {"maxval 256 wraps to 0", 50, 256, 1, [](int) { return 0; }},
        {"maxval -1 wraps to 255", 50, -1, 1, [](int v) { return v <= 50 ? 255 : 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TestImage src = AllValues(3, 261, 1);
        TestImage dst(256, 3, 1, 0, 2);
        dst.FillRandom(81);
        TestImage expected(dst);
        expected.FillPattern([&](int32_t x, int32_t y, int32_t) {
            return static_cast<uint8_t>(c.expected(src.At(x, y, 0)));
        });
        ErrorRecorder rec;
        kp_Threshold(src, dst, c.t, c.maxval, c.type);
        EXPECT_TRUE(NoReport(rec));
        EXPECT_TRUE(SameBytes(expected, dst));
    }
}

TEST(Threshold, InPlaceOnOddWidthsAndCopiesAttributes) {
    for (int32_t w : {1, 3, 5, 33, 70, 129}) {
        TestImage img(w, 4, 1, w + 3, w % 4);
        img.FillRandom(82).SetAttributes(9, 8, 7, 6, 5);
        TestImage expected(img);
        expected.FillPattern([&](int32_t x, int32_t y, int32_t) {
            return static_cast<uint8_t>(img.At(x, y, 0) <= 90 ? 0 : 200);
        });
        kp_Threshold(img, img, 90, 200, 0);
        EXPECT_TRUE(SameBytes(expected, img)) << "width " << w;
        EXPECT_EQ(AttributesOf(img), (Attributes{9, 8, 7, 6, 5}));

        TestImage dst(w, 4, 1);
        kp_Threshold(img, dst, 90, 200, 0);
        EXPECT_EQ(AttributesOf(dst), (Attributes{9, 8, 7, 6, 5}));
    }
}

TEST(Threshold, ChecksInOrderAndLeavesTheDestination) {
    struct Case {
        const char *name;
        int32_t srcCns, srcW, dstCns, dstW, status;
        std::u16string message;
    } cases[] = {
        {"3-channel source, whatever the destination", 3, 5, 3, 5, -15, u"\"\""},
        {"source before destination", 4, 5, 3, 6, -15, u"\"\""},
        {"3-channel destination", 1, 5, 3, 5, -205,
         u"\"Both arrays must have equal number of channels\""},
        {"channels before size", 1, 5, 3, 6, -205,
         u"\"Both arrays must have equal number of channels\""},
        {"width", 1, 5, 1, 6, -209, u"\"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage src(c.srcW, 3, c.srcCns), dst(c.dstW, 3, c.dstCns);
        src.FillRandom(83).SetAttributes(1, 2, 3, 4, 5);
        dst.FillRandom(84);
        const TestImage before(dst);
        ErrorRecorder rec;
        kp_Threshold(src, dst, 10, 255, 0);
        EXPECT_TRUE(ReportedOnce(rec, c.status, u"kp_Threshold", u"kp_threshold", c.message));
        EXPECT_TRUE(SameBytes(before, dst));
        EXPECT_EQ(AttributesOf(dst), (Attributes{0, 0, 0, 0, 0}));
    }
}

TEST(Threshold, NullDestinationIsNotInPlace) {
    TestImage img(8, 2, 1);
    img.FillRandom(85);
    const TestImage before(img);
    ErrorRecorder rec;
    kp_Threshold(img, nullptr, 10, 255, 0);
    kp_Threshold(nullptr, img, 10, 255, 0);
    EXPECT_TRUE(NoReport(rec));
    EXPECT_TRUE(SameBytes(before, img));
}

}  // namespace
