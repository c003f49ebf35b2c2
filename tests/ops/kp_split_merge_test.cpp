// kp_Split and kp_Merge through the public header.
#include <gtest/gtest.h>

#include <array>
#include <memory>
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
using kovela::test::SamePixels;
using kovela::test::TestImage;

namespace {

const std::u16string kSplitMessage =
    u"\"Either all output planes or only one output plane should be non zero\"";
const std::u16string kMergeMessage =
    u"\"Either all input planes or only one input plane should be non zero\"";
const Attributes kZero = {0, 0, 0, 0, 0};

// Four optional planes of one geometry; `given` says which positions exist.
struct PlaneSet {
    PlaneSet(std::array<bool, 4> given, int32_t w, int32_t h, int32_t step, uint32_t seed) {
        for (int k = 0; k < 4; ++k)
            if (given[k]) {
                planes[k] = std::make_unique<TestImage>(w, h, 1, step, k);
                planes[k]->FillRandom(seed + k);
            }
    }
    KpImage *operator[](int k) const { return planes[k] ? planes[k]->get() : nullptr; }
    std::unique_ptr<TestImage> planes[4];
};

// ------------------------------------------------------------------ kp_Split

TEST(Split, AllPlanesOrOnePlaneTakeTheirBytes) {
    struct Case {
        const char *name;
        int32_t cns;
        std::array<bool, 4> given;
        std::array<int, 4> channelOf;  // channel each given plane receives
    } cases[] = {
        {"4 channels, all planes", 4, {true, true, true, true}, {0, 1, 2, 3}},
        {"3 channels, planes 0 1 2", 3, {true, true, true, false}, {0, 1, 2, -1}},
        {"3 channels, planes 0 1 3: red into 3", 3, {true, true, false, true}, {0, 1, -1, 2}},
        {"3 channels, planes 1 2 3", 3, {false, true, true, true}, {-1, 0, 1, 2}},
        {"4 channels, red only", 4, {false, false, true, false}, {-1, -1, 2, -1}},
        {"4 channels, alpha only", 4, {false, false, false, true}, {-1, -1, -1, 3}},
        {"3 channels, blue only", 3, {true, false, false, false}, {0, -1, -1, -1}},
        {"3 channels, green only", 3, {false, true, false, false}, {-1, 1, -1, -1}},
        {"3 channels, red only", 3, {false, false, true, false}, {-1, -1, 2, -1}},
        {"2 channels, plane 1", 2, {false, true, false, false}, {-1, 1, -1, -1}},
        {"5 channels, plane 3", 5, {false, false, false, true}, {-1, -1, -1, 3}},
    };
    for (const Case &c : cases) {
        for (int32_t w : {1, 15, 16, 37, 70}) {
            SCOPED_TRACE(testing::Message() << c.name << ", width " << w);
            const int32_t h = 3;
            TestImage src(w, h, c.cns, w * c.cns + 3, 1);
            src.FillRandom(30).SetAttributes(72, 96, 24, 2, 90);
            // The GIF writer's planes: row step = width, not a multiple of 4.
            for (int32_t planeStep : {w, w + 5}) {
                PlaneSet planes(c.given, w, h, planeStep, 31);
                std::vector<TestImage> expected;
                for (int k = 0; k < 4; ++k) {
                    if (!c.given[k]) continue;
                    expected.emplace_back(*planes.planes[k]);
                    expected.back().FillPattern([&](int32_t x, int32_t y, int32_t) {
                        return src.At(x, y, c.channelOf[k]);
                    });
                }
                ErrorRecorder rec;
                kp_Split(src, planes[0], planes[1], planes[2], planes[3]);
                EXPECT_TRUE(NoReport(rec));
                for (int k = 0, e = 0; k < 4; ++k) {
                    if (!c.given[k]) continue;
                    EXPECT_TRUE(SameBytes(expected[e++], *planes.planes[k])) << "plane " << k;
                    EXPECT_EQ(AttributesOf(planes[k]), (Attributes{72, 96, 24, 2, 90}));
                }
            }
        }
    }
}

TEST(Split, ChecksInOrderAndKeepsAttributesOfPlanesThatPassed) {
    struct Case {
        const char *name;
        int32_t cns;
        std::array<int32_t, 4> planeCns;  // 0: NULL
        std::array<int32_t, 4> planeW;
        std::array<int32_t, 4> planeStep;
        int32_t status;
        std::u16string message;
        std::array<bool, 4> attributed;  // planes that received the attributes
    } cases[] = {
        {"1-channel source, whatever the planes",
         1,
         {3, 0, 0, 0},
         {9, 9, 9, 9},
         {0, 0, 0, 0},
         -15,
         u"\"\"",
         {false, false, false, false}},
        {"3-channel plane",
         3,
         {1, 3, 1, 0},
         {8, 8, 8, 8},
         {8, 24, 8, 0},
         -15,
         u"\"\"",
         {true, false, false, false}},
        {"plane width",
         3,
         {1, 1, 1, 0},
         {8, 8, 7, 8},
         {8, 8, 8, 0},
         -209,
         u"\"\"",
         {true, true, false, false}},
        {"plane step, NULL between",
         4,
         {1, 0, 1, 1},
         {8, 8, 8, 8},
         {8, 0, 12, 8},
         -13,
         u"\"\"",
         {true, false, false, false}},
        {"two planes of three",
         3,
         {1, 0, 1, 0},
         {8, 8, 8, 8},
         {8, 0, 8, 0},
         -5,
         kSplitMessage,
         {true, false, true, false}},
        {"three planes of four",
         4,
         {0, 1, 1, 1},
         {8, 8, 8, 8},
         {0, 8, 8, 8},
         -5,
         kSplitMessage,
         {false, true, true, true}},
        {"four planes of three",
         3,
         {1, 1, 1, 1},
         {8, 8, 8, 8},
         {8, 8, 8, 8},
         -5,
         kSplitMessage,
         {true, true, true, true}},
        // Sound forms: no channel for the position, no split of two planes.
        {"alpha plane of 3 channels",
         3,
         {0, 0, 0, 1},
         {8, 8, 8, 8},
         {0, 0, 0, 8},
         -210,
         u"\"\"",
         {false, false, false, true}},
        {"red plane of 2 channels",
         2,
         {0, 0, 1, 0},
         {8, 8, 8, 8},
         {0, 0, 8, 0},
         -210,
         u"\"\"",
         {false, false, true, false}},
        {"both planes of 2 channels",
         2,
         {1, 1, 0, 0},
         {8, 8, 8, 8},
         {8, 8, 0, 0},
         -210,
         u"\"\"",
         {true, true, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage src(8, 3, c.cns);
        src.FillRandom(32).SetAttributes(1, 2, 3, 4, 5);
        std::unique_ptr<TestImage> planes[4];
        std::unique_ptr<TestImage> before[4];
        for (int k = 0; k < 4; ++k) {
            if (!c.planeCns[k]) continue;
            planes[k] = std::make_unique<TestImage>(c.planeW[k], 3, c.planeCns[k], c.planeStep[k]);
            planes[k]->FillRandom(33 + k);
            before[k] = std::make_unique<TestImage>(*planes[k]);
        }
        auto get = [&](int k) { return planes[k] ? planes[k]->get() : nullptr; };
        ErrorRecorder rec;
        kp_Split(src, get(0), get(1), get(2), get(3));
        EXPECT_TRUE(ReportedOnce(rec, c.status, u"kp_Split", u"kp_copy", c.message));
        for (int k = 0; k < 4; ++k) {
            if (!planes[k]) continue;
            EXPECT_TRUE(SameBytes(*before[k], *planes[k])) << "plane " << k;
            EXPECT_EQ(AttributesOf(get(k)), c.attributed[k] ? (Attributes{1, 2, 3, 4, 5}) : kZero)
                << "plane " << k;
        }
    }
}

TEST(Split, NothingToDoIsSilent) {
    TestImage src(4, 4, 3);
    ErrorRecorder rec;
    kp_Split(src, nullptr, nullptr, nullptr, nullptr);
    kp_Split(nullptr, src, nullptr, nullptr, nullptr);
    EXPECT_TRUE(NoReport(rec));
}

// ------------------------------------------------------------------ kp_Merge

TEST(Merge, AllPlanesOrOnePlaneFillTheirBytes) {
    struct Case {
        const char *name;
        int32_t cns;
        std::array<bool, 4> given;
        std::array<int, 4> planeOf;  // per destination channel: the plane position, -1 kept
    } cases[] = {
        {"4 channels, all planes", 4, {true, true, true, true}, {0, 1, 2, 3}},
        {"3 channels, planes 0 1 2", 3, {true, true, true, false}, {0, 1, 2, -1}},
        {"3 channels, planes 0 1 3: red from 3", 3, {true, true, false, true}, {0, 1, 3, -1}},
        {"4 channels, green only", 4, {false, true, false, false}, {-1, 1, -1, -1}},
        {"4 channels, alpha only", 4, {false, false, false, true}, {-1, -1, -1, 3}},
        {"3 channels, red only", 3, {false, false, true, false}, {-1, -1, 2, -1}},
        {"2 channels, plane 0", 2, {true, false, false, false}, {0, -1, -1, -1}},
        {"6 channels, plane 2", 6, {false, false, true, false}, {-1, -1, 2, -1}},
    };
    for (const Case &c : cases) {
        for (int32_t w : {1, 15, 16, 37, 70}) {
            SCOPED_TRACE(testing::Message() << c.name << ", width " << w);
            const int32_t h = 3;
            PlaneSet planes(c.given, w, h, w + 1, 40);
            TestImage dst(w, h, c.cns, w * c.cns + 2, 3);
            dst.FillRandom(41);
            TestImage expected(dst);
            expected.FillPattern([&](int32_t x, int32_t y, int32_t ch) {
                const int k = ch < 4 ? c.planeOf[ch] : -1;
                return k < 0 ? dst.At(x, y, ch) : planes.planes[k]->At(x, y, 0);
            });
            ErrorRecorder rec;
            kp_Merge(planes[0], planes[1], planes[2], planes[3], dst);
            EXPECT_TRUE(NoReport(rec));
            EXPECT_TRUE(SameBytes(expected, dst));
        }
    }
}

TEST(Merge, AttributesComeFromTheLastPlane) {
    TestImage b(5, 2, 1), g(5, 2, 1), r(5, 2, 1), dst(5, 2, 3), one(5, 2, 4);
    b.SetAttributes(100, 1, 8, 1, 10);
    g.SetAttributes(200, 2, 8, 2, 20);
    r.SetAttributes(300, 3, 16, 3, 30);
    kp_Merge(b, g, nullptr, r, dst);
    // A full merge describes its own pixels: 8 bits a channel.
    EXPECT_EQ(AttributesOf(dst), (Attributes{300, 3, 24, 3, 30}));
    kp_Merge(nullptr, r, nullptr, nullptr, one);
    EXPECT_EQ(AttributesOf(one), (Attributes{300, 3, 16, 3, 30}));
}

TEST(Merge, ChecksInOrderAndKeepsAttributesOfPlanesThatPassed) {
    struct Case {
        const char *name;
        int32_t cns;
        std::array<int32_t, 4> planeCns;
        std::array<int32_t, 4> planeH;
        std::array<int32_t, 4> planeStep;
        int32_t status;
        std::u16string message;
        int32_t lastAttributed;  // position whose xd the destination holds, -1 none
    } cases[] = {
        {"1-channel destination", 1, {1, 1, 1, 0}, {3, 3, 3, 3}, {8, 8, 8, 0}, -15, u"\"\"", -1},
        {"4-channel plane", 3, {1, 4, 0, 0}, {3, 3, 3, 3}, {8, 32, 0, 0}, -15, u"\"\"", 0},
        {"plane height", 4, {1, 1, 1, 1}, {3, 3, 3, 2}, {8, 8, 8, 8}, -209, u"\"\"", 2},
        {"plane step, NULL between", 3, {1, 0, 1, 1}, {3, 3, 3, 3}, {8, 0, 9, 9}, -13, u"\"\"", 0},
        {"two planes of four", 4, {0, 1, 0, 1}, {3, 3, 3, 3}, {0, 8, 0, 8}, -5, kMergeMessage, 3},
        {"alpha plane into 3 channels",
         3,
         {0, 0, 0, 1},
         {3, 3, 3, 3},
         {0, 0, 0, 8},
         -210,
         u"\"\"",
         3},
        {"both planes into 2 channels",
         2,
         {1, 1, 0, 0},
         {3, 3, 3, 3},
         {8, 8, 0, 0},
         -210,
         u"\"\"",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestImage> planes[4];
        for (int k = 0; k < 4; ++k) {
            if (!c.planeCns[k]) continue;
            planes[k] = std::make_unique<TestImage>(8, c.planeH[k], c.planeCns[k], c.planeStep[k]);
            planes[k]->FillRandom(50 + k).SetAttributes(10 + k, 0, 0, 0, 0);
        }
        auto get = [&](int k) { return planes[k] ? planes[k]->get() : nullptr; };
        TestImage dst(8, 3, c.cns);
        dst.FillRandom(55);
        const TestImage before(dst);
        ErrorRecorder rec;
        kp_Merge(get(0), get(1), get(2), get(3), dst);
        EXPECT_TRUE(ReportedOnce(rec, c.status, u"kp_Merge", u"kp_copy", c.message));
        EXPECT_TRUE(SameBytes(before, dst));
        EXPECT_EQ(dst->xd, c.lastAttributed < 0 ? 0 : 10 + c.lastAttributed);
    }
}

TEST(Merge, NothingToDoIsSilent) {
    TestImage dst(4, 4, 3);
    dst.FillRandom(56);
    const TestImage before(dst);
    ErrorRecorder rec;
    kp_Merge(nullptr, nullptr, nullptr, nullptr, dst);
    kp_Merge(dst, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(NoReport(rec));
    EXPECT_TRUE(SameBytes(before, dst));
}

TEST(SplitMerge, RoundTripRestoresTheImage) {
    for (int32_t cns : {3, 4}) {
        TestImage img(53, 7, cns, 0, 1);
        img.FillRandom(57);
        const TestImage original(img);
        PlaneSet planes({true, true, true, cns == 4}, 53, 7, 53, 58);
        kp_Split(img, planes[0], planes[1], planes[2], planes[3]);
        img.FillBytes(0);
        kp_Merge(planes[0], planes[1], planes[2], planes[3], img);
        EXPECT_TRUE(SamePixels(original, img)) << cns << " channels";
    }
}

}  // namespace
