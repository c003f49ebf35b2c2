// The vector colour kernels against their reference definitions, on random
// images of odd widths, odd and unaligned row steps, and in place.
#include "kp_color_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kp_test_images.h"
#include "kp_vector_sets.h"

using kovela::ops::ColorKernel;
using kovela::ops::ColorKernels;
using kovela::test::SameBytes;
using kovela::test::TestImage;

namespace {

const ColorKernels &Ref() { return kovela::ops::ReferenceColorKernels(); }

std::vector<int32_t> Widths() {
    std::vector<int32_t> w = {1,  2,  7,  8,  9,  15, 16,  17,  31, 32,
                              33, 47, 48, 63, 64, 65, 255, 256, 257};
    std::mt19937 gen(1020);
    for (int i = 0; i < 8; ++i) w.push_back(static_cast<int32_t>(gen() % 900) + 1);
    return w;
}

using VectorColorKernels =
    kovela::test::VectorSetTest<ColorKernels, kovela::ops::VectorColorKernelSets>;

INSTANTIATE_TEST_SUITE_P(Sets, VectorColorKernels, testing::Values(0));

struct Shape {
    const char *name;
    ColorKernel ColorKernels::*kernel;
    int32_t srcCns, dstCns;  // the colour side's count is the pixel step
    bool dstIsColour;
};

const Shape kShapes[] = {
    {"bgrToBgra", &ColorKernels::bgrToBgra, 3, 4, false},
    {"toBgr24 from 3", &ColorKernels::toBgr24, 3, 3, false},
    {"toBgr24 from 4", &ColorKernels::toBgr24, 4, 3, false},
    {"swapRedBlue32", &ColorKernels::swapRedBlue32, 4, 4, false},
    {"grayToBgr 3", &ColorKernels::grayToBgr, 1, 3, true},
    {"grayToBgr 4", &ColorKernels::grayToBgr, 1, 4, true},
    {"bgrToGray 3", &ColorKernels::bgrToGray, 3, 1, false},
    {"bgrToGray 4", &ColorKernels::bgrToGray, 4, 1, false},
    {"bgrToGrayByMax 3", &ColorKernels::bgrToGrayByMax, 3, 1, false},
    {"bgrToGrayByMax 4", &ColorKernels::bgrToGrayByMax, 4, 1, false},
    {"bgrToYCrCb 3", &ColorKernels::bgrToYCrCb, 3, 3, false},
    {"bgrToYCrCb 4", &ColorKernels::bgrToYCrCb, 4, 3, false},
    {"yCrCbToBgr 3", &ColorKernels::yCrCbToBgr, 3, 3, true},
    {"yCrCbToBgr 4", &ColorKernels::yCrCbToBgr, 3, 4, true},
    {"bgrToHsv 3", &ColorKernels::bgrToHsv, 3, 3, false},
    {"bgrToHsv 4", &ColorKernels::bgrToHsv, 4, 3, false},
    {"bgrToLab 3", &ColorKernels::bgrToLab, 3, 3, false},
    {"bgrToLab 4", &ColorKernels::bgrToLab, 4, 3, false},
    {"bgrToXyz 3", &ColorKernels::bgrToXyz, 3, 3, false},
    {"bgrToXyz 4", &ColorKernels::bgrToXyz, 4, 3, false},
    {"xyzToBgr 3", &ColorKernels::xyzToBgr, 3, 3, true},
    {"xyzToBgr 4", &ColorKernels::xyzToBgr, 3, 4, true},
    {"bgrToCmyk", &ColorKernels::bgrToCmyk, 3, 4, false},
    {"cmykToBgr 3", &ColorKernels::cmykToBgr, 4, 3, true},
    {"cmykToBgr 4", &ColorKernels::cmykToBgr, 4, 4, true},
    {"bgrToLuv 3", &ColorKernels::bgrToLuv, 3, 3, false},
    {"bgrToLuv 4", &ColorKernels::bgrToLuv, 4, 3, false},
    {"bgrToHls 3", &ColorKernels::bgrToHls, 3, 3, false},
    {"bgrToHls 4", &ColorKernels::bgrToHls, 4, 3, false},
    {"hsvToBgr 3", &ColorKernels::hsvToBgr, 3, 3, true},
    {"hsvToBgr 4", &ColorKernels::hsvToBgr, 3, 4, true},
    {"labToBgr 3", &ColorKernels::labToBgr, 3, 3, true},
    {"labToBgr 4", &ColorKernels::labToBgr, 3, 4, true},
    {"luvToBgr 3", &ColorKernels::luvToBgr, 3, 3, true},
    {"luvToBgr 4", &ColorKernels::luvToBgr, 3, 4, true},
    {"hlsToBgr 3", &ColorKernels::hlsToBgr, 3, 3, true},
    {"hlsToBgr 4", &ColorKernels::hlsToBgr, 3, 4, true},
};

TEST_P(VectorColorKernels, ConversionsMatchTheReference) {
    for (const Shape &k : kShapes)
        for (int32_t bi : {0, 2})
            for (int32_t w : Widths()) {
                SCOPED_TRACE(testing::Message() << k.name << ", bi " << bi << ", width " << w);
                const int32_t h = 3, pixelStep = k.dstIsColour ? k.dstCns : k.srcCns;
                TestImage src(w, h, k.srcCns, w * k.srcCns + 5, 1);
                src.FillRandom(static_cast<uint32_t>(w * 7 + bi));
                TestImage a(w, h, k.dstCns, -(w * k.dstCns + 3), 2);
                a.FillRandom(static_cast<uint32_t>(w));
                TestImage b(a);
                (Ref().*k.kernel)(src->data, src.step(), a->data, a.step(), w, h, pixelStep, bi);
                (Vec().*k.kernel)(src->data, src.step(), b->data, b.step(), w, h, pixelStep, bi);
                ASSERT_TRUE(SameBytes(a, b));
                if (k.srcCns == k.dstCns) {
                    TestImage c(src), d(src);
                    (Ref().*k.kernel)(c->data, c.step(), c->data, c.step(), w, h, pixelStep, bi);
                    (Vec().*k.kernel)(d->data, d.step(), d->data, d.step(), w, h, pixelStep, bi);
                    ASSERT_TRUE(SameBytes(c, d)) << "in place";
                }
            }
}

TEST_P(VectorColorKernels, SaturateMatchesTheReference) {
    std::mt19937 gen(1043);
    for (int32_t cns : {3, 4, 5})
        for (int32_t w : Widths()) {
            SCOPED_TRACE(testing::Message() << cns << " channels, width " << w);
            std::vector<uint8_t> table(256);
            for (uint8_t &t : table) t = static_cast<uint8_t>(gen());
            TestImage src(w, 3, cns, w * cns + 2, 3);
            src.FillRandom(static_cast<uint32_t>(w + cns));
            TestImage a(w, 3, cns, w * cns + 9, 1);
            a.FillRandom(static_cast<uint32_t>(w));
            TestImage b(a);
            Ref().saturate(src->data, src.step(), a->data, a.step(), w, 3, cns, table.data());
            Vec().saturate(src->data, src.step(), b->data, b.step(), w, 3, cns, table.data());
            ASSERT_TRUE(SameBytes(a, b));
            TestImage c(src), d(src);
            Ref().saturate(c->data, c.step(), c->data, c.step(), w, 3, cns, table.data());
            Vec().saturate(d->data, d.step(), d->data, d.step(), w, 3, cns, table.data());
            ASSERT_TRUE(SameBytes(c, d)) << "in place";
        }
}

TEST_P(VectorColorKernels, SumsMatchTheReference) {
    for (int32_t cns : {1, 3, 4, 5})
        for (int32_t w : Widths())
            for (int32_t h : {1, 4, 40}) {
                SCOPED_TRACE(testing::Message() << cns << " channels, " << w << " x " << h);
                TestImage img(w, h, cns, w * cns + 3, 2);
                img.FillRandom(static_cast<uint32_t>(w * h + cns));
                const auto ref = cns == 1 ? Ref().sumBytes : Ref().sumLuma;
                const auto vec = cns == 1 ? Vec().sumBytes : Vec().sumLuma;
                ASSERT_EQ(ref(img->data, img.step(), w, h, cns),
                          vec(img->data, img.step(), w, h, cns));
            }
}

}  // namespace

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
TEST_P(VectorColorKernels, CubeRootMatchesTheReference) {
    std::mt19937 gen(1031);
    std::vector<float> in(1 << 20);
    for (float &x : in) {
        // Random patterns, infinities and NaNs aside: every exponent and sign.
        uint32_t bits;
        do bits = gen();
        while (((bits >> 23) & 0xFF) == 0xFF);
        std::memcpy(&x, &bits, 4);
    }
    in[0] = 0.0f, in[1] = -0.0f, in[2] = 1.0f, in[3] = 0.008857f, in[4] = 1e-40f;
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); i += 8) kovela::ops::FastCubeRootAvx2(&in[i], &out[i]);
    for (size_t i = 0; i < in.size(); ++i) {
        const float ref = kovela::ops::FastCubeRoot(in[i]);
        ASSERT_EQ(std::memcmp(&ref, &out[i], 4), 0) << in[i] << ": " << ref << " vs " << out[i];
    }
}
#endif

// Every input of the floating-point kernels: the 2^24 byte triples.
TEST_P(VectorColorKernels, FloatConversionsMatchTheReferenceOnEveryInput) {
    const int32_t w = 4096, h = 4096;
    TestImage src(w, h, 3);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *p = src.Row(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            const uint32_t c = static_cast<uint32_t>(y) * 4096 + static_cast<uint32_t>(x);
            p[0] = c & 255, p[1] = (c >> 8) & 255, p[2] = c >> 16;
        }
    }
    ColorKernel ColorKernels::*const kernels[] = {&ColorKernels::bgrToLuv, &ColorKernels::bgrToHls,
                                                  &ColorKernels::hsvToBgr, &ColorKernels::labToBgr,
                                                  &ColorKernels::luvToBgr, &ColorKernels::hlsToBgr};
    TestImage a(w, h, 3), b(w, h, 3);
    for (auto k : kernels) {
        (Ref().*k)(src->data, src.step(), a->data, a.step(), w, h, 3, 0);
        (Vec().*k)(src->data, src.step(), b->data, b.step(), w, h, 3, 0);
        ASSERT_TRUE(SameBytes(a, b)) << "kernel " << (&k - kernels);
    }
}

}  // namespace
