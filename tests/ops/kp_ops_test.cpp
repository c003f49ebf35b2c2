// The shared helpers of the operations: clips, rounding, saturation.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "kp_ops.h"
#include "kp_test_images.h"

using kovela::ops::BlitRect;
using kovela::ops::ClipBlit;
using kovela::test::TestImage;

namespace {

TEST(ClipBlit, OriginOutsideEitherImageIsANoOp) {
    using kovela::ops::BlitOriginOutside;
    // Source 100 x 50, destination 80 x 40.
    EXPECT_TRUE(BlitOriginOutside(100, 50, 80, 40, 100, 0, 0, 0));
    EXPECT_TRUE(BlitOriginOutside(100, 50, 80, 40, 0, 50, 0, 0));
    EXPECT_TRUE(BlitOriginOutside(100, 50, 80, 40, 0, 0, 80, 0));
    EXPECT_TRUE(BlitOriginOutside(100, 50, 80, 40, 0, 0, 0, 40));
    EXPECT_FALSE(BlitOriginOutside(100, 50, 80, 40, 99, 49, 79, 39));
    EXPECT_FALSE(BlitOriginOutside(100, 50, 80, 40, INT_MIN, INT_MIN, INT_MIN, INT_MIN));
}

TEST(ClipBlit, CutsToThePartInsideBothImages) {
    struct Case {
        int32_t sW, sH, dW, dH, sx, sy, w, h, dx, dy;
        bool any;
        BlitRect rect;
    } cases[] = {
        // sx = -5, dx = 10, width 20 on images 100 wide: 15 pixels, column 0 to 15.
        {100, 10, 100, 10, -5, 0, 20, 1, 10, 0, true, {0, 0, 15, 0, 15, 1}},
        {100, 10, 100, 10, 0, 0, 10, 10, 0, 0, true, {0, 0, 0, 0, 10, 10}},
        {100, 10, 100, 10, 90, 5, 20, 20, 0, 0, true, {90, 5, 0, 0, 10, 5}},
        {100, 10, 30, 4, 10, 2, 50, 50, 20, 1, true, {10, 2, 20, 1, 10, 3}},
        {100, 10, 100, 10, 5, 5, 10, 3, -3, -1, true, {8, 6, 0, 0, 7, 2}},
        {100, 10, 100, 10, 0, 0, 0, 5, 0, 0, false, {}},
        {100, 10, 100, 10, 0, 0, -4, 5, 0, 0, false, {}},
        {100, 10, 100, 10, -20, 0, 20, 5, 0, 0, false, {}},
        {100, 10, 100, 10, 0, 0, 5, 5, -5, 0, false, {}},
        {100, 10, 100, 10, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, false, {}},
        {100, 10, 100, 10, 0, 0, INT_MAX, INT_MAX, INT_MIN, INT_MIN, false, {}},
        {100, 10, 100, 10, -10, -2, INT_MAX, INT_MAX, 3, 1, true, {0, 0, 13, 3, 87, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "src (" << c.sx << ", " << c.sy << ") size " << c.w
                                        << " x " << c.h << " to (" << c.dx << ", " << c.dy << ")");
        BlitRect r{-1, -1, -1, -1, -1, -1};
        ASSERT_EQ(ClipBlit(c.sW, c.sH, c.dW, c.dH, c.sx, c.sy, c.w, c.h, c.dx, c.dy, &r), c.any);
        if (!c.any) continue;
        EXPECT_EQ(r.srcX, c.rect.srcX);
        EXPECT_EQ(r.srcY, c.rect.srcY);
        EXPECT_EQ(r.dstX, c.rect.dstX);
        EXPECT_EQ(r.dstY, c.rect.dstY);
        EXPECT_EQ(r.width, c.rect.width);
        EXPECT_EQ(r.height, c.rect.height);
    }
}

TEST(RectangleView, MovesTheOriginThenCutsAndSharesTheBuffer) {
    TestImage img(20, 6, 3, 64);
    img.SetAttributes(1, 2, 3, 4, 5);
    struct Case {
        int32_t x, y, w, h;
        bool any;
        int32_t x0, y0, w1, h1;
    } cases[] = {
        {-5, 0, 10, 3, true, 0, 0, 10, 3},
        {500, 0, 10, 2, true, 19, 0, 1, 2},
        {20, 6, 5, 5, true, 19, 5, 1, 1},
        {18, 4, 10, 10, true, 18, 4, 2, 2},
        {2, 2, 0, 3, false, 0, 0, 0, 0},
        {2, 2, 3, -1, false, 0, 0, 0, 0},
        {INT_MIN, INT_MAX, INT_MAX, INT_MIN, false, 0, 0, 0, 0},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, true, 0, 0, 20, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.w << ", " << c.h);
        KpImage view{};
        ASSERT_EQ(kovela::ops::RectangleView(img, c.x, c.y, c.w, c.h, &view), c.any);
        if (!c.any) continue;
        EXPECT_EQ(view.data, img.Pixel(c.x0, c.y0));
        EXPECT_EQ(view.w, c.w1);
        EXPECT_EQ(view.h, c.h1);
        EXPECT_EQ(view.step, 64);
        EXPECT_EQ(view.cns, 3);
        EXPECT_EQ(view.xd, 1);
        EXPECT_EQ(view.q, 5);
        EXPECT_EQ(view.f, img->f);
    }
    TestImage empty(0, 5, 1);
    KpImage view{};
    EXPECT_FALSE(kovela::ops::RectangleView(empty, 0, 0, 1, 1, &view));
}

TEST(Rounding, NearestWithTiesToEven) {
    using kovela::ops::RoundHalfEven;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double v;
        int32_t r;
    } cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {0.49999999999999994, 0},
        {2.5000000000000004, 3},
        {127.5, 128},
        {-7.2, -7},
        {2147483647.0, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {1e300, INT32_MIN},
        {nan, INT32_MIN},
    };
    for (const Case &c : cases) EXPECT_EQ(RoundHalfEven(c.v), c.r) << c.v;
    EXPECT_EQ(RoundHalfEven(2.5f), 2);
    EXPECT_EQ(RoundHalfEven(3.5f), 4);
    EXPECT_EQ(RoundHalfEven(-3.5f), -4);
    EXPECT_EQ(RoundHalfEven(0.50000006f), 1);
    EXPECT_EQ(RoundHalfEven(3e9f), INT32_MIN);
}

TEST(Saturation, LimitsToBytes) {
    using kovela::ops::RoundSaturateByte;
    using kovela::ops::SaturateByte;
    EXPECT_EQ(SaturateByte(-1), 0);
    EXPECT_EQ(SaturateByte(INT32_MIN), 0);
    EXPECT_EQ(SaturateByte(200), 200);
    EXPECT_EQ(SaturateByte(256), 255);
    EXPECT_EQ(SaturateByte(INT32_MAX), 255);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double v;
        int r;
    } cases[] = {
        {-1e300, 0},  {-0.5, 0},    {0.5, 0},     {1.5, 2},     {127.5, 128}, {128.5, 128},
        {254.5, 254}, {254.6, 255}, {255.5, 255}, {1e300, 255}, {nan, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RoundSaturateByte(c.v), c.r) << c.v;
        EXPECT_EQ(RoundSaturateByte(static_cast<float>(c.v)), c.r) << c.v << " as float";
    }
}

}  // namespace
