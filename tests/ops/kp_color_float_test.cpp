// kp_ConvertColor's floating-point codes: Luv and HLS from colour, colour
// from HSV, Lab, Luv and HLS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "kovela.h"
#include "kp_color_kernels.h"
#include "kp_test_images.h"
#include "kp_test_support.h"

using kovela::test::DataPath;
using kovela::test::ErrorRecorder;
using kovela::test::NoReport;
using kovela::test::SameBytes;
using kovela::test::SamePixels;
using kovela::test::TestImage;

namespace {

using Bytes = std::vector<uint8_t>;

bool IsToColour(int code) { return code >= 24; }

// The bytes one code makes of one 3-byte pixel, through a 1 x 1 image.
Bytes Convert1(int code, Bytes in, int dstCns = 3) {
    TestImage src(1, 1, 3);
    TestImage dst(1, 1, dstCns);
    dst.FillBytes(0x5A);
    for (int c = 0; c < 3; ++c) src.At(0, 0, c) = in[c];
    ErrorRecorder rec;
    kp_ConvertColor(src, dst, code);
    EXPECT_TRUE(NoReport(rec));
    return Bytes(dst.Pixel(0, 0), dst.Pixel(0, 0) + dstCns);
}

TEST(FastCubeRoot, PinnedValues) {
    using kovela::ops::FastCubeRoot;
    EXPECT_EQ(FastCubeRoot(1.0f), 1.0f);
    EXPECT_EQ(FastCubeRoot(8.0f), 2.0f);
    EXPECT_EQ(FastCubeRoot(0.125f), 0.5f);
    EXPECT_EQ(FastCubeRoot(27.0f), 3.0f);
    EXPECT_EQ(FastCubeRoot(0.5f), 0.7937005f);
    EXPECT_EQ(FastCubeRoot(-8.0f), -2.0f);
    EXPECT_EQ(FastCubeRoot(0.0f), 0.0f);
    EXPECT_FALSE(std::signbit(FastCubeRoot(-0.0f)));
}

TEST(ConvertColorFloat, WorkedExamples) {
    struct Example {
        int code;
        Bytes in, out;
    } examples[] = {
        // From HSV: red, green, blue; hue bytes above 180 wrap round; gray.
        {24, {0, 255, 255}, {0, 0, 255}},
        {24, {60, 255, 255}, {0, 255, 0}},
        {24, {120, 255, 255}, {255, 0, 0}},
        {24, {200, 255, 255}, {0, 170, 255}},
        {24, {20, 255, 255}, {0, 170, 255}},
        {24, {77, 0, 99}, {99, 99, 99}},
        {25, {0, 255, 255}, {255, 0, 0}},
        // To HLS: white, red (L 127.5 rounds to 128), blue, hue near 360.
        {22, {255, 255, 255}, {0, 255, 0}},
        {22, {0, 0, 255}, {0, 128, 255}},
        {22, {255, 0, 0}, {120, 128, 255}},
        {22, {1, 0, 255}, {180, 128, 255}},
        {23, {255, 0, 0}, {0, 128, 255}},
        // From HLS: L 128/255 lies above one half.
        {30, {0, 128, 255}, {1, 1, 255}},
        {30, {0, 255, 0}, {255, 255, 255}},
        // From Lab: no linear segment near black.
        {26, {255, 128, 128}, {255, 255, 255}},
        {26, {0, 128, 128}, {1, 1, 1}},
        // To Luv: white, black, red.
        {20, {255, 255, 255}, {255, 96, 139}},
        {20, {0, 0, 0}, {0, 97, 139}},
        {20, {0, 0, 255}, {136, 223, 177}},
        {21, {255, 0, 0}, {136, 223, 177}},
        // From Luv.
        {28, {255, 97, 139}, {255, 254, 255}},
        {28, {0, 0, 0}, {0, 0, 0}},
        // Near the singular v' of the Luv return (L byte 25, v byte 80).
        {28, {25, 0, 80}, {255, 255, 0}},
        {28, {25, 128, 80}, {255, 0, 255}},
        {28, {25, 255, 80}, {255, 0, 255}},
        {29, {25, 200, 80}, {255, 0, 255}},
    };
    for (const auto &e : examples) {
        SCOPED_TRACE(testing::Message() << "code " << e.code << " on " << int{e.in[0]} << ", "
                                        << int{e.in[1]} << ", " << int{e.in[2]});
        EXPECT_EQ(Convert1(e.code, e.in), e.out);
    }
}

TEST(ConvertColorFloat, FourChannelDestinationsGetAlphaZero) {
    for (int code = 24; code <= 31; ++code) {
        const Bytes three = Convert1(code, {40, 200, 90}, 3);
        const Bytes four = Convert1(code, {40, 200, 90}, 4);
        EXPECT_EQ(four, (Bytes{three[0], three[1], three[2], 0})) << "code " << code;
    }
    // And a 4-channel source's alpha is not read by the codes from colour.
    for (int code = 20; code <= 23; ++code) {
        TestImage a(1, 1, 4), b(1, 1, 4), da(1, 1, 3), db(1, 1, 3);
        const uint8_t px[4] = {30, 60, 90, 0};
        for (int c = 0; c < 4; ++c) a.At(0, 0, c) = b.At(0, 0, c) = px[c];
        b.At(0, 0, 3) = 255;
        kp_ConvertColor(a, da, code);
        kp_ConvertColor(b, db, code);
        EXPECT_TRUE(SamePixels(da, db)) << "code " << code;
    }
}

// Conversions computed one binary32 operation at a time outside the library
// (tests/data/color/make_float_expected.py), 1500 pixels a code, converted
// as one row (several blocks) and as a 4-channel image.
TEST(ConvertColorFloat, MatchesAnIndependentBinary32Emulation) {
    std::ifstream in(DataPath("color/float_expected.txt"));
    ASSERT_TRUE(in) << "missing fixture";
    std::map<int, std::vector<std::pair<Bytes, Bytes>>> byCode;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        int code, v[6];
        s >> code >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
        byCode[code].push_back({Bytes{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])},
                                Bytes{uint8_t(v[3]), uint8_t(v[4]), uint8_t(v[5])}});
    }
    ASSERT_EQ(byCode.size(), 12u);
    for (const auto &[code, cases] : byCode) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        const int32_t w = static_cast<int32_t>(cases.size());
        for (int32_t cns : {3, 4}) {
            const int32_t srcCns = IsToColour(code) ? 3 : cns, dstCns = IsToColour(code) ? cns : 3;
            TestImage src(w, 1, srcCns), dst(w, 1, dstCns);
            src.FillRandom(static_cast<uint32_t>(code));
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) src.At(x, 0, c) = cases[x].first[c];
            kp_ConvertColor(src, dst, code);
            int failures = 0;
            for (int32_t x = 0; x < w && failures < 5; ++x) {
                const Bytes got(dst.Pixel(x, 0), dst.Pixel(x, 0) + 3);
                if (got != cases[x].second) {
                    ADD_FAILURE() << cns << " channels, pixel " << x << " ("
                                  << int{cases[x].first[0]} << ", " << int{cases[x].first[1]}
                                  << ", " << int{cases[x].first[2]} << "): got " << int{got[0]}
                                  << ", " << int{got[1]} << ", " << int{got[2]} << ", expected "
                                  << int{cases[x].second[0]} << ", " << int{cases[x].second[1]}
                                  << ", " << int{cases[x].second[2]};
                    ++failures;
                }
                if (dstCns == 4) {
                    EXPECT_EQ(dst.At(x, 0, 3), 0);
                }
            }
        }
    }
}

TEST(ConvertColorFloat, BlocksDoNotChangeResults) {
    // Rows wider than one block convert as the same pixels in rows of one pixel.
    for (int code = 20; code < 32; ++code) {
        for (int32_t w : {255, 256, 257, 300, 513, 1000}) {
            SCOPED_TRACE(testing::Message() << "code " << code << ", width " << w);
            TestImage src(w, 3, 3, 0, 1);
            src.FillRandom(static_cast<uint32_t>(code * 1000 + w));
            TestImage dst(w, 3, 3, w * 3 + 5, 2);
            kp_ConvertColor(src, dst, code);
            TestImage expected(w, 3, 3, w * 3 + 5, 2);
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const Bytes one = Convert1(code, Bytes(src.Pixel(x, y), src.Pixel(x, y) + 3));
                    for (int c = 0; c < 3; ++c) expected.At(x, y, c) = one[c];
                }
            ASSERT_TRUE(SamePixels(expected, dst));
        }
    }
}

TEST(ConvertColorFloat, InPlaceAndPadding) {
    for (int code = 20; code < 32; ++code) {
        TestImage img(600, 4, 3, 600 * 3 + 3, 1);
        img.FillRandom(static_cast<uint32_t>(code));
        TestImage copy(img), expected(img);
        kp_ConvertColor(copy, expected, code);
        kp_ConvertColor(img, img, code);
        EXPECT_TRUE(SameBytes(expected, img)) << "code " << code;
    }
}

}  // namespace
