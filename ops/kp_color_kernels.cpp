// Reference row kernels of the fixed-point colour conversions, their tables,
// and the one place where the vector set is chosen.
#include "kp_color_kernels.h"

#include "kp_ops.h"

namespace kovela::ops {

// The vector sets compiled for this target that the processor can run, best
// first, then NULL (kp_color_kernels_x86.cpp).
const ColorKernels *const *CompiledVectorColorKernelSets();

// ------------------------------------------------------------------- tables

namespace {

struct SaturateTableData {
    uint8_t v[768];
};
constexpr SaturateTableData MakeSaturateTable() {
    SaturateTableData t{};
    for (int i = 0; i < 768; ++i)
        t.v[i] = static_cast<uint8_t>(i < 256 ? 0 : i > 511 ? 255 : i - 256);
    return t;
}

// floor(1024 * cbrt(i / 255)) is the largest c with 255 c^3 <= 2^30 i, in
// integers; no entry lies near enough to an integer for a double cube root
// to round differently.
struct CubeRootTableData {
    uint16_t v[256];
};
constexpr CubeRootTableData MakeCubeRootTable() {
    CubeRootTableData t{};
    int64_t c = 0;
    for (int64_t i = 0; i < 256; ++i) {
        while (255 * (c + 1) * (c + 1) * (c + 1) <= (int64_t{1} << 30) * i) ++c;
        t.v[i] = static_cast<uint16_t>(c);
    }
    return t;
}

// round(1044480 / i); no quotient is a tie.
struct HsvDivTableData {
    int32_t v[256];
};
constexpr HsvDivTableData MakeHsvDivTable() {
    HsvDivTableData t{};
    for (int32_t i = 1; i < 256; ++i) t.v[i] = (255 * 4096 + i / 2) / i;
    return t;
}

constexpr SaturateTableData kSaturate = MakeSaturateTable();
constexpr CubeRootTableData kCubeRoot = MakeCubeRootTable();
constexpr HsvDivTableData kHsvDiv = MakeHsvDivTable();

static_assert(kCubeRoot.v[0] == 0 && kCubeRoot.v[1] == 161 && kCubeRoot.v[4] == 256 &&
              kCubeRoot.v[255] == 1024);
static_assert(kHsvDiv.v[0] == 0 && kHsvDiv.v[1] == 255 * 4096 && kHsvDiv.v[2] == 255 * 2048 &&
              kHsvDiv.v[255] == 4096);

}  // namespace

const uint8_t (&SaturateTable)[768] = kSaturate.v;
const uint16_t (&CubeRootTable)[256] = kCubeRoot.v;
const int32_t (&HsvDivTable)[256] = kHsvDiv.v;

// ------------------------------------------------------- reference kernels

namespace {

// sat(v) of a 32-bit value.
inline uint8_t Sat(int32_t v) { return SaturateByte(v); }

void BgrToBgraRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                  int32_t width, int32_t rows, int32_t, int32_t bi) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += 3, d += 4) {
            const uint8_t b = s[bi], g = s[1], r = s[bi ^ 2];
            d[0] = b;
            d[1] = g;
            d[2] = r;
            d[3] = 0;
        }
    }
}

void ToBgr24Ref(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += pixelStep, d += 3) {
            const uint8_t b = s[bi], g = s[1], r = s[bi ^ 2];
            d[0] = b;
            d[1] = g;
            d[2] = r;
        }
    }
}

void SwapRedBlue32Ref(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int32_t width, int32_t rows, int32_t, int32_t) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += 4, d += 4) {
            const uint8_t b = s[0], g = s[1], r = s[2], a = s[3];
            d[0] = r;
            d[1] = g;
            d[2] = b;
            d[3] = a;
        }
    }
}

void GrayToBgrRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                  int32_t width, int32_t rows, int32_t pixelStep, int32_t) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, d += pixelStep) {
            const uint8_t g = s[x];
            d[0] = d[1] = d[2] = g;
            if (pixelStep == 4) d[3] = 0;
        }
    }
}

// From 1024 pixels on the three products come from per-call tables, the
// rounding term folded into blue's; both forms give the same bytes.
void BgrToGrayRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                  int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    if (width < 1 || rows < 1) return;
    const int32_t ib = bi, ir = bi ^ 2;
    if (int64_t{width} * rows < 1024) {
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t *s = src + y * srcStep;
            uint8_t *d = dst + y * dstStep;
            for (int32_t x = 0; x < width; ++x, s += pixelStep)
                d[x] =
                    static_cast<uint8_t>((1872 * s[ib] + 9616 * s[1] + 4896 * s[ir] + 8192) >> 14);
        }
        return;
    }
    alignas(32) int32_t tb[256], tg[256], tr[256];
    for (int32_t i = 0; i < 256; ++i) {
        tb[i] = 1872 * i + 8192;
        tg[i] = 9616 * i;
        tr[i] = 4896 * i;
    }
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += pixelStep)
            d[x] = static_cast<uint8_t>((tb[s[ib]] + tg[s[1]] + tr[s[ir]]) >> 14);
    }
}

void BgrToGrayByMaxRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                       int32_t width, int32_t rows, int32_t pixelStep, int32_t) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += pixelStep) {
            const uint8_t m = s[0] > s[1] ? s[0] : s[1];
            d[x] = m > s[2] ? m : s[2];
        }
    }
}

void BgrToYCrCbRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += pixelStep, d += 3) {
            const int32_t b = s[bi], g = s[1], r = s[bi ^ 2];
            const int32_t luma = (1868 * b + 9616 * g + 4896 * r + 8192) >> 14;
            const int32_t cr = (((r - luma) * 11682 + 8192) >> 14) + 128;
            const int32_t cb = (((b - luma) * 9241 + 8192) >> 14) + 128;
            d[0] = static_cast<uint8_t>(luma);
            d[1] = Sat(cr);
            d[2] = Sat(cb);
        }
    }
}

void YCrCbToBgrRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += 3, d += pixelStep) {
            const int32_t luma = s[0] * 16384 + 8192, cr = s[1] - 128, cb = s[2] - 128;
            const uint8_t b = Sat((luma + 29049 * cb) >> 14);
            const uint8_t g = Sat((luma - 5636 * cb - 11698 * cr) >> 14);
            const uint8_t r = Sat((luma + 22987 * cr) >> 14);
            d[bi] = b;
            d[1] = g;
            d[bi ^ 2] = r;
            if (pixelStep == 4) d[3] = 0;
        }
    }
}

// The maximum and minimum come from SaturateTable without branches.
void BgrToHsvRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                 int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    const uint8_t *t = SaturateTable + 256;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += pixelStep, d += 3) {
            const int32_t b = s[bi], g = s[1], r = s[bi ^ 2];
            const int32_t maxBG = b + t[g - b];
            const int32_t v = maxBG + t[r - maxBG];
            const int32_t minBG = b - t[b - g];
            const int32_t delta = v - minBG + t[minBG - r];
            const int32_t h = v == r ? g - b : v == g ? 2 * delta + b - r : 4 * delta + r - g;
            int32_t hue = (h * HsvDivTable[delta] * 15 + 262144) >> 19;
            if (h < 0) hue += 180;
            d[0] = static_cast<uint8_t>(hue);
            d[1] = static_cast<uint8_t>((delta * HsvDivTable[v]) >> 12);
            d[2] = static_cast<uint8_t>(v);
        }
    }
}

// f(v) of the Lab conversion: the cube root above 2312, linear below.
inline int32_t LabF(int32_t v) {
    const int32_t i = (v + 512) >> 10;
    return v > 2312 ? CubeRootTable[i] : (i * 32020 + 145143) >> 10;
}

void BgrToLabRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                 int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += pixelStep, d += 3) {
            const int32_t b = s[bi], g = s[1], r = s[bi ^ 2];
            const int32_t cx = 444 * r + 385 * g + 194 * b;
            const int32_t cy = 218 * r + 732 * g + 74 * b;
            const int32_t cz = 18 * r + 112 * g + 894 * b;
            const int32_t iy = (cy + 512) >> 10;
            const int32_t l =
                cy > 2312 ? (CubeRootTable[iy] * 302899 - 42257613) >> 20 : (iy * 9250 + 512) >> 10;
            const int32_t fx = LabF(cx), fy = LabF(cy), fz = LabF(cz);
            d[0] = Sat(l);
            d[1] = Sat((((fx - fy) * 500 + 512) >> 10) + 128);
            d[2] = Sat((((fy - fz) * 200 + 512) >> 10) + 128);
        }
    }
}

void BgrToXyzRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                 int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += pixelStep, d += 3) {
            const int32_t b = s[bi], g = s[1], r = s[bi ^ 2];
            const int32_t cx = (422 * r + 366 * g + 185 * b + 512) >> 10;
            const int32_t cy = (218 * r + 732 * g + 74 * b + 512) >> 10;
            const int32_t cz = (20 * r + 122 * g + 973 * b + 512) >> 10;
            d[0] = static_cast<uint8_t>(cx);
            d[1] = static_cast<uint8_t>(cy);
            d[2] = Sat(cz);
        }
    }
}

void XyzToBgrRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                 int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += 3, d += pixelStep) {
            const int32_t cx = s[0], cy = s[1], cz = s[2];
            const uint8_t b = Sat((57 * cx - 209 * cy + 1083 * cz + 512) >> 10);
            const uint8_t g = Sat((-993 * cx + 1921 * cy + 43 * cz + 512) >> 10);
            const uint8_t r = Sat((3318 * cx - 1574 * cy - 510 * cz + 512) >> 10);
            d[bi] = b;
            d[1] = g;
            d[bi ^ 2] = r;
            if (pixelStep == 4) d[3] = 0;
        }
    }
}

// Ink amount (m - c) / m * 255 in single precision, rounded ties to even.
inline uint8_t InkOf(int32_t m, int32_t c) {
    const float q = static_cast<float>(m - c) / static_cast<float>(m);
    return static_cast<uint8_t>(RoundHalfEven(q * 255.0f));
}

void BgrToCmykRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                  int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += pixelStep, d += 4) {
            const int32_t b = s[bi], g = s[1], r = s[bi ^ 2];
            if (b == g && g == r) {
                d[0] = d[1] = d[2] = 0;
                d[3] = static_cast<uint8_t>(255 - r);
                continue;
            }
            const int32_t m = b > g ? (b > r ? b : r) : (g > r ? g : r);
            d[0] = InkOf(m, r);
            d[1] = InkOf(m, g);
            d[2] = InkOf(m, b);
            d[3] = static_cast<uint8_t>(255 - m);
        }
    }
}

void CmykToBgrRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                  int32_t width, int32_t rows, int32_t pixelStep, int32_t bi) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += 4, d += pixelStep) {
            const int32_t k = s[3];
            // 255 - floor((255 - v) k / 255) - (255 - k): the ceiling of v k / 255.
            auto f = [k](int32_t v) { return static_cast<uint8_t>(k - (255 - v) * k / 255); };
            const uint8_t r = f(s[0]), g = f(s[1]), b = f(s[2]);
            d[bi] = b;
            d[1] = g;
            d[bi ^ 2] = r;
            if (pixelStep == 4) d[3] = 0;
        }
    }
}

// Integer only: the YCrCb of bgrToYCrCb (Y 16380 weights), Cr and Cb
// through the table, and the return of yCrCbToBgr.
void SaturateRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                 int32_t width, int32_t rows, int32_t pixelStep, const uint8_t *table) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x, s += pixelStep, d += pixelStep) {
            const int32_t b = s[0], g = s[1], r = s[2];
            const int32_t luma = Sat((1868 * b + 9616 * g + 4896 * r + 8192) >> 14);
            const int32_t cr = table[Sat((((r - luma) * 11682 + 8192) >> 14) + 128)] - 128;
            const int32_t cb = table[Sat((((b - luma) * 9241 + 8192) >> 14) + 128)] - 128;
            const int32_t l = luma * 16384 + 8192;
            d[0] = Sat((l + 29049 * cb) >> 14);
            d[1] = Sat((l - 5636 * cb - 11698 * cr) >> 14);
            d[2] = Sat((l + 22987 * cr) >> 14);
        }
    }
}

// From 1024 pixels on the products come from three per-call tables; both
// forms give the same sum.
int64_t SumLumaRef(const uint8_t *src, ptrdiff_t srcStep, int32_t width, int32_t rows,
                   int32_t pixelStep) {
    if (width < 1 || rows < 1) return 0;
    int64_t sum = 0;
    if (int64_t{width} * rows < 1024) {
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t *s = src + y * srcStep;
            for (int32_t x = 0; x < width; ++x, s += pixelStep)
                sum += (1872 * s[0] + 9616 * s[1] + 4896 * s[2] + 8192) >> 14;
        }
        return sum;
    }
    alignas(32) int32_t tb[256], tg[256], tr[256];
    for (int32_t i = 0; i < 256; ++i) {
        tb[i] = 1872 * i + 8192;
        tg[i] = 9616 * i;
        tr[i] = 4896 * i;
    }
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        int64_t rowSum = 0;
        for (int32_t x = 0; x < width; ++x, s += pixelStep)
            rowSum += (tb[s[0]] + tg[s[1]] + tr[s[2]]) >> 14;
        sum += rowSum;
    }
    return sum;
}

int64_t SumBytesRef(const uint8_t *src, ptrdiff_t srcStep, int32_t width, int32_t rows, int32_t) {
    int64_t sum = 0;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        int64_t rowSum = 0;
        for (int32_t x = 0; x < width; ++x) rowSum += s[x];
        sum += rowSum;
    }
    return sum;
}

const ColorKernels kReference = {
    "reference",     BgrToBgraRef,      ToBgr24Ref,      SwapRedBlue32Ref, GrayToBgrRef,
    BgrToGrayRef,    BgrToGrayByMaxRef, BgrToYCrCbRef,   YCrCbToBgrRef,    BgrToHsvRef,
    BgrToLabRef,     BgrToXyzRef,       XyzToBgrRef,     BgrToCmykRef,     CmykToBgrRef,
    ConvertBgrToLuv, ConvertBgrToHls,   ConvertHsvToBgr, ConvertLabToBgr,  ConvertLuvToBgr,
    ConvertHlsToBgr, SaturateRef,       SumLumaRef,      SumBytesRef,
};

}  // namespace

const ColorKernels &ReferenceColorKernels() { return kReference; }

const ColorKernels *const *VectorColorKernelSets() {
    static const ColorKernels *const *const sets = CompiledVectorColorKernelSets();
    return sets;
}

const ColorKernels &ActiveColorKernels() {
    static const ColorKernels &set =
        VectorColorKernelSets()[0] ? *VectorColorKernelSets()[0] : kReference;
    return set;
}

void ConvertToBgr24(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                    int32_t width, int32_t rows, int32_t srcPixelStep, int32_t bi) {
    ActiveColorKernels().toBgr24(src, srcStep, dst, dstStep, width, rows, srcPixelStep, bi);
}

void SwapRedBlue32(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t rows) {
    ActiveColorKernels().swapRedBlue32(src, srcStep, dst, dstStep, width, rows, 4, 0);
}

}  // namespace kovela::ops
