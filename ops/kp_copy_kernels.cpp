// Reference row kernels of kp_copy and kp_threshold, the kernels with a single
// form, and the one place where the vector set is chosen.
#include "kp_copy_kernels.h"

#include <cstring>

namespace kovela::ops {

// The vector sets compiled for this target that the processor can run, best
// first, then NULL (kp_copy_kernels_x86.cpp).
const CopyKernels *const *CompiledVectorCopyKernelSets();

namespace {

template <int N>
void CopyMaskedRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t rows, const uint8_t *mask, ptrdiff_t maskStep) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        const uint8_t *m = mask + y * maskStep;
        for (int32_t x = 0; x < width; ++x)
            if (m[x])
                for (int c = 0; c < N; ++c) d[x * N + c] = s[x * N + c];
    }
}

template <int N>
void MirrorRowsRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                   int32_t width, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t j = 0, k = width - 1; j <= k; ++j, --k) {
            uint8_t a[N], b[N];
            std::memcpy(a, s + j * N, N);
            std::memcpy(b, s + k * N, N);
            std::memcpy(d + k * N, a, N);
            std::memcpy(d + j * N, b, N);
        }
    }
}

template <int N>
void HalfTurnRef(uint8_t *data, ptrdiff_t step, int32_t width, int32_t rows) {
    MirrorRowsRef<N>(data, step, data, step, width, rows);
    FlipRowsVertical(data, step, data, step, int64_t{width} * N, rows);
}

template <int N>
void SplitRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *const *planes, ptrdiff_t planeStep,
              int32_t width, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        for (int c = 0; c < N; ++c) {
            uint8_t *p = planes[c] + y * planeStep;
            for (int32_t x = 0; x < width; ++x) p[x] = s[x * N + c];
        }
    }
}

template <int N>
void MergeRef(const uint8_t *const *planes, ptrdiff_t planeStep, uint8_t *dst, ptrdiff_t dstStep,
              int32_t width, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t *d = dst + y * dstStep;
        for (int c = 0; c < N; ++c) {
            const uint8_t *p = planes[c] + y * planeStep;
            for (int32_t x = 0; x < width; ++x) d[x * N + c] = p[x];
        }
    }
}

void ExtractChannelRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                       int32_t width, int32_t rows, int32_t pixelStep, int32_t channel) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep + channel;
        uint8_t *d = dst + y * dstStep;
        for (int32_t x = 0; x < width; ++x) d[x] = s[ptrdiff_t{x} * pixelStep];
    }
}

void InsertChannelRef(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int32_t width, int32_t rows, int32_t pixelStep, int32_t channel) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep + channel;
        for (int32_t x = 0; x < width; ++x) d[ptrdiff_t{x} * pixelStep] = s[x];
    }
}

// Four bytes per step, each read before the byte at its place is written.
void ApplyLut8Ref(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                  int32_t width, int32_t rows, const uint8_t *table) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        int32_t i = 0;
        for (; i + 4 <= width; i += 4) {
            const uint8_t a = table[s[i]], b = table[s[i + 1]], c = table[s[i + 2]],
                          e = table[s[i + 3]];
            d[i] = a;
            d[i + 1] = b;
            d[i + 2] = c;
            d[i + 3] = e;
        }
        for (; i < width; ++i) d[i] = table[s[i]];
    }
}

template <int N>
void ApplyLutChannels(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int32_t width, int32_t rows, const uint8_t *table) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * srcStep;
        uint8_t *d = dst + y * dstStep;
        for (int32_t j = 0; j < width; ++j)
            for (int c = 0; c < N; ++c) d[j * N + c] = table[s[j * N + c] * N + c];
    }
}

const CopyKernels kReference = {
    "reference",      CopyMaskedRef<1>, CopyMaskedRef<3>,  CopyMaskedRef<4>, MirrorRowsRef<1>,
    MirrorRowsRef<3>, MirrorRowsRef<4>, HalfTurnRef<1>,    HalfTurnRef<3>,   HalfTurnRef<4>,
    SplitRef<3>,      SplitRef<4>,      ExtractChannelRef, MergeRef<3>,      MergeRef<4>,
    InsertChannelRef, ApplyLut8Ref,
};

// da gets a's bytes and db gets b's, each chunk of both read before either is
// written. The rows of the next pair that walks downward in memory are
// fetched ahead: the hardware prefetch does not follow falling rows.
void SwapRowPair(const uint8_t *a, const uint8_t *b, uint8_t *da, uint8_t *db, int64_t n,
                 const uint8_t *nextB) {
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        if (nextB) Prefetch(nextB + i);
        uint8_t x[64], y[64];
        std::memcpy(x, a + i, 64);
        std::memcpy(y, b + i, 64);
        std::memcpy(da + i, x, 64);
        std::memcpy(db + i, y, 64);
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        std::memcpy(da + i, &x, 8);
        std::memcpy(db + i, &y, 8);
    }
    for (; i < n; ++i) {
        const uint8_t x = a[i], y = b[i];
        da[i] = x;
        db[i] = y;
    }
}

}  // namespace

const CopyKernels &ReferenceCopyKernels() { return kReference; }

bool RowRangesApart(const uint8_t *a, ptrdiff_t aStep, const uint8_t *b, ptrdiff_t bStep,
                    int64_t rowBytes, int32_t rows) {
    auto range = [&](const uint8_t *p, ptrdiff_t step, uintptr_t *lo, uintptr_t *hi) {
        const uintptr_t first = reinterpret_cast<uintptr_t>(p);
        const uintptr_t last = first + static_cast<uintptr_t>((rows - 1) * step);
        *lo = first < last ? first : last;
        *hi = (first < last ? last : first) + static_cast<uintptr_t>(rowBytes);
    };
    uintptr_t aLo, aHi, bLo, bHi;
    range(a, aStep, &aLo, &aHi);
    range(b, bStep, &bLo, &bHi);
    return aHi <= bLo || bHi <= aLo;
}

const CopyKernels *const *VectorCopyKernelSets() {
    static const CopyKernels *const *const sets = CompiledVectorCopyKernelSets();
    return sets;
}

const CopyKernels &ActiveCopyKernels() {
    static const CopyKernels &set =
        VectorCopyKernelSets()[0] ? *VectorCopyKernelSets()[0] : kReference;
    return set;
}

void CopyRows(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
              int64_t rowBytes, int32_t rows) {
    if (rowBytes < 1 || rows < 1 || (src == dst && srcStep == dstStep)) return;
    const size_t n = static_cast<size_t>(rowBytes);
    int32_t y = 0;
    // Records over one buffer may overlap: memmove, which costs what memcpy does.
    for (; y + 4 <= rows; y += 4) {
        std::memmove(dst + y * dstStep, src + y * srcStep, n);
        std::memmove(dst + (y + 1) * dstStep, src + (y + 1) * srcStep, n);
        std::memmove(dst + (y + 2) * dstStep, src + (y + 2) * srcStep, n);
        std::memmove(dst + (y + 3) * dstStep, src + (y + 3) * srcStep, n);
    }
    for (; y < rows; ++y) std::memmove(dst + y * dstStep, src + y * srcStep, n);
}

void FlipRowsVertical(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                      int64_t rowBytes, int32_t rows) {
    if (rowBytes < 1 || rows < 1) return;
    if (RowRangesApart(src, srcStep, dst, dstStep, rowBytes, rows)) {
        // Reading in memory order keeps the hardware prefetch ahead of the
        // loads; the stores walk backward at little cost.
        for (int32_t i = 0; i < rows; ++i)
            std::memcpy(dst + (rows - 1 - i) * dstStep, src + i * srcStep,
                        static_cast<size_t>(rowBytes));
        return;
    }
    for (int32_t i = 0, k = rows - 1; i <= k; ++i, --k)
        SwapRowPair(src + i * srcStep, src + k * srcStep, dst + k * dstStep, dst + i * dstStep,
                    rowBytes, k - 1 > i + 1 ? src + (k - 1) * srcStep : nullptr);
}

void FlipRowsVerticalReference(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst,
                               ptrdiff_t dstStep, int64_t rowBytes, int32_t rows) {
    for (int32_t i = 0, k = rows - 1; i <= k; ++i, --k) {
        const uint8_t *a = src + i * srcStep, *b = src + k * srcStep;
        uint8_t *da = dst + k * dstStep, *db = dst + i * dstStep;
        for (int64_t j = 0; j < rowBytes; ++j) {
            const uint8_t x = a[j], y = b[j];
            da[j] = x;
            db[j] = y;
        }
    }
}

void ApplyLut16(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                int32_t width, int32_t rows, const uint8_t *table) {
    ApplyLutChannels<2>(src, srcStep, dst, dstStep, width, rows, table);
}

void ApplyLut24(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                int32_t width, int32_t rows, const uint8_t *table) {
    ApplyLutChannels<3>(src, srcStep, dst, dstStep, width, rows, table);
}

void ApplyLut32(const uint8_t *src, ptrdiff_t srcStep, uint8_t *dst, ptrdiff_t dstStep,
                int32_t width, int32_t rows, const uint8_t *table) {
    ApplyLutChannels<4>(src, srcStep, dst, dstStep, width, rows, table);
}

void FillRows(uint8_t *dst, ptrdiff_t dstStep, int32_t width, int32_t rows, int32_t cns,
              const uint8_t *pixel) {
    if (width < 1 || rows < 1) return;
    if (cns == 1) {
        for (int32_t y = 0; y < rows; ++y) std::memset(dst + y * dstStep, pixel[0], width);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(width) * cns;
    if (cns == 3) {
        // Row 0 in groups of four pixels, the last whole pixels in one copy.
        uint8_t group[12];
        for (int i = 0; i < 12; ++i) group[i] = pixel[i % 3];
        size_t i = 0;
        for (; i + 12 <= rowBytes; i += 12) std::memcpy(dst + i, group, 12);
        std::memcpy(dst + i, group, rowBytes - i);
    } else {
        uint32_t word;
        std::memcpy(&word, pixel, 4);
        for (size_t i = 0; i < rowBytes; i += 4) std::memcpy(dst + i, &word, 4);
    }
    // Rows of an attached buffer may overlap when its step is short.
    for (int32_t y = 1; y < rows; ++y)
        std::memmove(dst + y * dstStep, dst + (y - 1) * dstStep, rowBytes);
}

void FillMaskedRows(uint8_t *dst, ptrdiff_t dstStep, int32_t width, int32_t rows, int32_t cns,
                    const uint8_t *pixel, const uint8_t *mask, ptrdiff_t maskStep) {
    if (cns != 1 && cns != 3 && cns != 4) return;
    // The colour in locals: stores into the image cannot change it, so the
    // selects vectorise.
    const uint8_t p0 = pixel[0], p1 = pixel[1 % cns], p2 = pixel[2 % cns];
    uint32_t word;
    std::memcpy(&word, pixel, cns == 4 ? 4 : 1);
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t *d = dst + y * dstStep;
        const uint8_t *m = mask + y * maskStep;
        if (cns == 1) {
            for (int32_t x = 0; x < width; ++x) d[x] = m[x] ? p0 : d[x];
        } else if (cns == 3) {
            for (int32_t x = 0; x < width; ++x) {
                const bool on = m[x] != 0;
                d[3 * x] = on ? p0 : d[3 * x];
                d[3 * x + 1] = on ? p1 : d[3 * x + 1];
                d[3 * x + 2] = on ? p2 : d[3 * x + 2];
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                uint32_t old;
                std::memcpy(&old, d + 4 * x, 4);
                const uint32_t v = m[x] ? word : old;
                std::memcpy(d + 4 * x, &v, 4);
            }
        }
    }
}

}  // namespace kovela::ops
