// The vector copy kernels against their reference definitions, on random
// images of odd widths, odd and unaligned row steps, and in place.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kp_copy_kernels.h"
#include "kp_test_images.h"
#include "kp_vector_sets.h"

using kovela::ops::CopyKernels;
using kovela::test::SameBytes;
using kovela::test::TestImage;

namespace {

const CopyKernels &Ref() { return kovela::ops::ReferenceCopyKernels(); }

// Widths around every vector length the kernels use (16, 32, 64 bytes or
// pixels, and the two-chunk middles of the mirrors), plus random ones.
std::vector<int32_t> Widths() {
    std::vector<int32_t> w = {1,  2,  3,  7,  8,  9,  15, 16,  17,  31,  32,  33,  47,  48,
                              49, 63, 64, 65, 95, 96, 97, 127, 128, 129, 191, 255, 256, 257};
    std::mt19937 gen(90);
    for (int i = 0; i < 12; ++i) w.push_back(static_cast<int32_t>(gen() % 700) + 1);
    return w;
}

struct Layout {
    int32_t pad, offset;  // row step = row bytes + pad; data offset from a 64-byte boundary
};
const Layout kLayouts[] = {{0, 0}, {1, 3}, {5, 1}, {13, 2}};

// One instance per vector set this processor can run.
using VectorKernels = kovela::test::VectorSetTest<CopyKernels, kovela::ops::VectorCopyKernelSets>;

INSTANTIATE_TEST_SUITE_P(Sets, VectorKernels, testing::Values(0, 1));

TEST_P(VectorKernels, MaskedCopy) {
    const int32_t cnsOf[3] = {1, 3, 4};
    for (int i = 0; i < 3; ++i) {
        const int32_t cns = cnsOf[i];
        const auto ref = i == 0   ? Ref().copyMasked8
                         : i == 1 ? Ref().copyMasked24
                                  : Ref().copyMasked32;
        const auto vec = i == 0   ? Vec().copyMasked8
                         : i == 1 ? Vec().copyMasked24
                                  : Vec().copyMasked32;
        for (int32_t w : Widths())
            for (const Layout &l : kLayouts) {
                SCOPED_TRACE(testing::Message()
                             << cns << " channels, width " << w << ", pad " << l.pad);
                const int32_t h = 3;
                TestImage src(w, h, cns, w * cns + l.pad, l.offset);
                TestImage mask(w, h, 1, w + l.pad + 2, 3 - l.offset);
                TestImage a(w, h, cns, w * cns + 2 * l.pad, l.offset);
                src.FillRandom(w);
                a.FillRandom(w + 1);
                mask.FillRandom(w + 2);
                // Runs and single pixels of zeros.
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        if ((x / 5 + y) % 3 == 0) mask.At(x, y, 0) = 0;
                TestImage b(a);
                ref(src->data, src.step(), a->data, a.step(), w, h, mask->data, mask.step());
                vec(src->data, src.step(), b->data, b.step(), w, h, mask->data, mask.step());
                ASSERT_TRUE(SameBytes(a, b));
            }
    }
}

TEST_P(VectorKernels, MirrorSeparateInPlaceAndUpward) {
    const int32_t cnsOf[3] = {1, 3, 4};
    for (int i = 0; i < 3; ++i) {
        const int32_t cns = cnsOf[i];
        const auto ref = i == 0   ? Ref().mirrorRows8
                         : i == 1 ? Ref().mirrorRows24
                                  : Ref().mirrorRows32;
        const auto vec = i == 0   ? Vec().mirrorRows8
                         : i == 1 ? Vec().mirrorRows24
                                  : Vec().mirrorRows32;
        for (int32_t w : Widths())
            for (const Layout &l : kLayouts) {
                SCOPED_TRACE(testing::Message()
                             << cns << " channels, width " << w << ", pad " << l.pad);
                const int32_t h = 3;
                TestImage src(w, h, cns, w * cns + l.pad, l.offset);
                src.FillRandom(w + 3);
                // Into a separate image, walking it downward and upward.
                for (bool upward : {false, true}) {
                    TestImage a(w, h, cns, w * cns + l.pad + 3, 3 - l.offset);
                    a.FillRandom(w + 4);
                    TestImage b(a);
                    auto run = [&](kovela::ops::MirrorKernel k, TestImage &d) {
                        if (upward)
                            k(src->data, src.step(), d.Row(h - 1), -ptrdiff_t{d.step()}, w, h);
                        else
                            k(src->data, src.step(), d->data, d.step(), w, h);
                    };
                    run(ref, a);
                    run(vec, b);
                    ASSERT_TRUE(SameBytes(a, b)) << (upward ? "upward" : "downward");
                }
                // In place.
                TestImage a(src), b(src);
                ref(a->data, a.step(), a->data, a.step(), w, h);
                vec(b->data, b.step(), b->data, b.step(), w, h);
                ASSERT_TRUE(SameBytes(a, b)) << "in place";
            }
    }
}

TEST_P(VectorKernels, HalfTurnInPlace) {
    const int32_t cnsOf[3] = {1, 3, 4};
    for (int i = 0; i < 3; ++i) {
        const int32_t cns = cnsOf[i];
        const auto ref = i == 0 ? Ref().halfTurn8 : i == 1 ? Ref().halfTurn24 : Ref().halfTurn32;
        const auto vec = i == 0 ? Vec().halfTurn8 : i == 1 ? Vec().halfTurn24 : Vec().halfTurn32;
        for (int32_t w : Widths())
            for (int32_t h : {1, 2, 3, 4})
                for (const Layout &l : kLayouts) {
                    SCOPED_TRACE(testing::Message()
                                 << cns << " channels, " << w << " x " << h << ", pad " << l.pad);
                    TestImage a(w, h, cns, w * cns + l.pad, l.offset);
                    a.FillRandom(w + h);
                    TestImage b(a);
                    ref(a->data, a.step(), w, h);
                    vec(b->data, b.step(), w, h);
                    ASSERT_TRUE(SameBytes(a, b));
                }
    }
}

TEST_P(VectorKernels, SplitAndMerge) {
    for (int32_t cns : {3, 4}) {
        const auto refSplit = cns == 3 ? Ref().splitBgr : Ref().splitBgra;
        const auto vecSplit = cns == 3 ? Vec().splitBgr : Vec().splitBgra;
        const auto refMerge = cns == 3 ? Ref().mergeBgr : Ref().mergeBgra;
        const auto vecMerge = cns == 3 ? Vec().mergeBgr : Vec().mergeBgra;
        for (int32_t w : Widths())
            for (const Layout &l : kLayouts) {
                SCOPED_TRACE(testing::Message()
                             << cns << " channels, width " << w << ", pad " << l.pad);
                const int32_t h = 3, planeStep = w + l.pad;
                TestImage img(w, h, cns, w * cns + l.pad, l.offset);
                img.FillRandom(w + 5);
                std::vector<TestImage> a;
                for (int c = 0; c < cns; ++c) {
                    a.emplace_back(w, h, 1, planeStep, (l.offset + c) % 4);
                    a.back().FillRandom(w + 6 + c);
                }
                std::vector<TestImage> b(a.begin(), a.end());
                uint8_t *pa[4], *pb[4];
                for (int c = 0; c < cns; ++c) {
                    pa[c] = a[c]->data;
                    pb[c] = b[c]->data;
                }
                refSplit(img->data, img.step(), pa, planeStep, w, h);
                vecSplit(img->data, img.step(), pb, planeStep, w, h);
                for (int c = 0; c < cns; ++c)
                    ASSERT_TRUE(SameBytes(a[c], b[c])) << "split plane " << c;

                // Merge random planes back into a random image.
                for (int c = 0; c < cns; ++c) a[c].FillRandom(w + 20 + c);
                const uint8_t *planes[4];
                for (int c = 0; c < cns; ++c) planes[c] = a[c]->data;
                TestImage da(img), db(img);
                refMerge(planes, planeStep, da->data, da.step(), w, h);
                vecMerge(planes, planeStep, db->data, db.step(), w, h);
                ASSERT_TRUE(SameBytes(da, db)) << "merge";
            }
    }
}

TEST_P(VectorKernels, ExtractAndInsertEveryChannel) {
    for (int32_t cns : {2, 3, 4, 5}) {
        for (int32_t k = 0; k < cns; ++k)
            for (int32_t w : Widths())
                for (const Layout &l : kLayouts) {
                    SCOPED_TRACE(testing::Message() << cns << " channels, channel " << k
                                                    << ", width " << w << ", pad " << l.pad);
                    const int32_t h = 2;
                    TestImage img(w, h, cns, w * cns + l.pad, l.offset);
                    TestImage plane(w, h, 1, w + l.pad, 3 - l.offset);
                    img.FillRandom(w + 7);
                    plane.FillRandom(w + 8);
                    TestImage pa(plane), pb(plane);
                    Ref().extractChannel(img->data, img.step(), pa->data, pa.step(), w, h, cns, k);
                    Vec().extractChannel(img->data, img.step(), pb->data, pb.step(), w, h, cns, k);
                    ASSERT_TRUE(SameBytes(pa, pb)) << "extract";
                    TestImage ia(img), ib(img);
                    Ref().insertChannel(plane->data, plane.step(), ia->data, ia.step(), w, h, cns,
                                        k);
                    Vec().insertChannel(plane->data, plane.step(), ib->data, ib.step(), w, h, cns,
                                        k);
                    ASSERT_TRUE(SameBytes(ia, ib)) << "insert";
                }
    }
}

TEST_P(VectorKernels, ApplyLut8SeparateAndInPlace) {
    std::mt19937 gen(91);
    std::vector<uint8_t> table(256);
    for (int32_t w : Widths()) {
        for (uint8_t &t : table) t = static_cast<uint8_t>(gen() >> 24);
        for (const Layout &l : kLayouts) {
            SCOPED_TRACE(testing::Message() << "width " << w << ", pad " << l.pad);
            const int32_t h = 3;
            TestImage src(w, h, 1, w + l.pad, l.offset);
            src.FillRandom(w + 9);
            TestImage a(w, h, 1, w + l.pad + 1, 3 - l.offset);
            a.FillRandom(w + 10);
            TestImage b(a);
            Ref().applyLut8(src->data, src.step(), a->data, a.step(), w, h, table.data());
            Vec().applyLut8(src->data, src.step(), b->data, b.step(), w, h, table.data());
            ASSERT_TRUE(SameBytes(a, b));
            TestImage ia(src), ib(src);
            Ref().applyLut8(ia->data, ia.step(), ia->data, ia.step(), w, h, table.data());
            Vec().applyLut8(ib->data, ib.step(), ib->data, ib.step(), w, h, table.data());
            ASSERT_TRUE(SameBytes(ia, ib)) << "in place";
        }
    }
}

// The single-form kernels against their definitions.

TEST(FlipRowsVertical, MatchesThePairwiseDefinition) {
    for (int32_t rowBytes : {1, 3, 8, 31, 32, 33, 100, 257})
        for (int32_t h : {1, 2, 3, 6, 7})
            for (const Layout &l : kLayouts) {
                SCOPED_TRACE(testing::Message()
                             << rowBytes << " bytes x " << h << ", pad " << l.pad);
                TestImage src(rowBytes, h, 1, rowBytes + l.pad, l.offset);
                src.FillRandom(rowBytes + h);
                TestImage a(rowBytes, h, 1, rowBytes + l.pad + 2, 3 - l.offset);
                a.FillRandom(rowBytes + h + 1);
                TestImage b(a);
                kovela::ops::FlipRowsVerticalReference(src->data, src.step(), a->data, a.step(),
                                                       rowBytes, h);
                kovela::ops::FlipRowsVertical(src->data, src.step(), b->data, b.step(), rowBytes,
                                              h);
                ASSERT_TRUE(SameBytes(a, b)) << "separate";
                TestImage ia(src), ib(src);
                kovela::ops::FlipRowsVerticalReference(ia->data, ia.step(), ia->data, ia.step(),
                                                       rowBytes, h);
                kovela::ops::FlipRowsVertical(ib->data, ib.step(), ib->data, ib.step(), rowBytes,
                                              h);
                ASSERT_TRUE(SameBytes(ia, ib)) << "in place";
            }
}

}  // namespace
