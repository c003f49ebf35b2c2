// Whole-pixel moves between records (copy, tiling, flip, split, merge),
// lookup tables and fills.
#include <cstring>

#include "kovela.h"
#include "kp_copy_kernels.h"
#include "kp_error.h"
#include "kp_ops.h"

using namespace kovela::ops;

namespace {

MaskedCopyKernel MaskedCopyFor(int32_t cns) {
    const CopyKernels &k = ActiveCopyKernels();
    return cns == 1 ? k.copyMasked8 : cns == 3 ? k.copyMasked24 : k.copyMasked32;
}

MirrorKernel MirrorFor(int32_t cns) {
    const CopyKernels &k = ActiveCopyKernels();
    return cns == 1 ? k.mirrorRows8 : cns == 3 ? k.mirrorRows24 : k.mirrorRows32;
}

}  // namespace

extern "C" {

KP_API void kp_Copy(const KpImage *src, KpImage *dst, const KpImage *mask) {
    if (!src || !dst) return;
    if (!SameChannels(src, dst)) {
        KP_REPORT(KP_STS_UNMATCHED_FORMATS, "kp_Copy", "");
        return;
    }
    if (!SameSize(src, dst)) {
        KP_REPORT(KP_STS_UNMATCHED_SIZES, "kp_Copy", "");
        return;
    }
    if (src != dst) CopyAttributes(src, dst);
    if (!mask) {
        CopyRows(src->data, src->step, dst->data, dst->step, RowBytes(src), src->h);
        return;
    }
    if (mask->cns != 1) {
        KP_REPORT(KP_STS_BAD_MASK, "kp_Copy", "");
        return;
    }
    if (!SameSize(mask, src)) {
        KP_REPORT(KP_STS_UNMATCHED_SIZES, "kp_Copy", "");
        return;
    }
    if (!IsPixelChannelCount(src->cns)) {
        KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Copy", "");
        return;
    }
    MaskedCopyFor(src->cns)(src->data, src->step, dst->data, dst->step, src->w, src->h, mask->data,
                            mask->step);
}

KP_API void kp_Repeat(const KpImage *src, KpImage *dst) {
    if (!src || !dst) return;
    if (!SameChannels(src, dst)) {
        KP_REPORT(KP_STS_UNMATCHED_FORMATS, "kp_Repeat", "");
        return;
    }
    // An empty source has nothing to lay down: tiles of no width would never advance.
    if (src->w < 1 || src->h < 1 || dst->w < 1 || dst->cns < 1) return;
    const int64_t cns = src->cns;
    for (int32_t y = 0, r = 0; y < dst->h; ++y) {
        const uint8_t *s = PixelAt(src, 0, r);
        uint8_t *d = PixelAt(dst, 0, y);
        for (int64_t c = 0; c < dst->w; c += src->w) {
            const int64_t n = src->w < dst->w - c ? src->w : dst->w - c;
            // Tiling an image onto a view of itself overlaps.
            std::memmove(d + c * cns, s, static_cast<size_t>(n * cns));
        }
        if (++r == src->h) r = 0;
    }
}

KP_API void kp_RepeatRect(const KpImage *src, KpImage *dst, int32_t x, int32_t y, int32_t w,
                          int32_t h) {
    if (!src || !dst) return;
    KpImage view;
    if (!RectangleView(dst, x, y, w, h, &view)) return;
    kp_Repeat(src, &view);
}

KP_API void kp_Flip(const KpImage *src, KpImage *dst, int32_t mode) {
    if (!src) return;
    if (!dst) dst = const_cast<KpImage *>(src);  // in place
    if (!SameChannels(src, dst)) {
        KP_REPORT(KP_STS_UNMATCHED_FORMATS, "kp_Flip", "");
        return;
    }
    if (!SameSize(src, dst)) {
        KP_REPORT(KP_STS_UNMATCHED_SIZES, "kp_Flip", "");
        return;
    }
    if (src != dst) CopyAttributes(src, dst);
    const int32_t h = src->h;
    if (mode == 0) {
        FlipRowsVertical(src->data, src->step, dst->data, dst->step, RowBytes(src), h);
        return;
    }
    if (!IsPixelChannelCount(src->cns)) {
        KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Flip", "");
        return;
    }
    const MirrorKernel mirror = MirrorFor(src->cns);
    if (mode > 0) {
        mirror(src->data, src->step, dst->data, dst->step, src->w, h);
    } else if (src->data != dst->data) {
        // Row y into row h - 1 - y: the destination walked upward from its last row.
        if (h > 0)
            mirror(src->data, src->step, PixelAt(dst, 0, h - 1), -ptrdiff_t{dst->step}, src->w, h);
    } else if (src->step == dst->step) {
        // Every row mirrored in place, then the rows flipped: one pass.
        const CopyKernels &k = ActiveCopyKernels();
        (src->cns == 1   ? k.halfTurn8
         : src->cns == 3 ? k.halfTurn24
                         : k.halfTurn32)(dst->data, dst->step, dst->w, h);
    } else {
        mirror(src->data, src->step, dst->data, dst->step, src->w, h);
        FlipRowsVertical(dst->data, dst->step, dst->data, dst->step, RowBytes(dst), h);
    }
}

KP_API void kp_Split(const KpImage *src, KpImage *p0, KpImage *p1, KpImage *p2, KpImage *p3) {
    if (!src) return;
    if (src->cns == 1) {
        KP_REPORT(KP_STS_BAD_NUM_CHANNELS, "kp_Split", "");
        return;
    }
    KpImage *planes[4];
    int32_t position[4];
    int32_t n = 0;
    KpImage *const given[4] = {p0, p1, p2, p3};
    for (int32_t k = 0; k < 4; ++k) {
        KpImage *p = given[k];
        if (!p) continue;
        if (p->cns != 1) {
            KP_REPORT(KP_STS_BAD_NUM_CHANNELS, "kp_Split", "");
            return;
        }
        if (!SameSize(p, src)) {
            KP_REPORT(KP_STS_UNMATCHED_SIZES, "kp_Split", "");
            return;
        }
        if (n > 0 && p->step != planes[n - 1]->step) {
            KP_REPORT(KP_STS_BAD_STEP, "kp_Split", "");
            return;
        }
        CopyAttributes(src, p);
        planes[n] = p;
        position[n] = k;
        ++n;
    }
    if (n == 0) return;
    const ptrdiff_t planeStep = planes[0]->step;
    if (n == src->cns) {
        uint8_t *const rows[4] = {planes[0]->data, planes[1]->data,
                                  n > 2 ? planes[2]->data : nullptr,
                                  n > 3 ? planes[3]->data : nullptr};
        if (n == 3) {
            ActiveCopyKernels().splitBgr(src->data, src->step, rows, planeStep, src->w, src->h);
        } else if (n == 4) {
            ActiveCopyKernels().splitBgra(src->data, src->step, rows, planeStep, src->w, src->h);
        } else {
            // Two planes of a 2-channel image: no split of this kind exists.
            KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Split", "");
        }
        return;
    }
    if (n == 1) {
        const int32_t k = position[0];
        // A position that names no channel of the image.
        if (k >= src->cns) {
            KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Split", "");
            return;
        }
        ActiveCopyKernels().extractChannel(src->data, src->step, planes[0]->data, planeStep, src->w,
                                           src->h, src->cns, k);
        return;
    }
    KP_REPORT(KP_STS_BAD_ARG, "kp_Split",
              "Either all output planes or only one output plane should be non zero");
}

KP_API void kp_Merge(const KpImage *p0, const KpImage *p1, const KpImage *p2, const KpImage *p3,
                     KpImage *dst) {
    if (!dst) return;
    if (dst->cns == 1) {
        KP_REPORT(KP_STS_BAD_NUM_CHANNELS, "kp_Merge", "");
        return;
    }
    const KpImage *planes[4];
    int32_t position[4];
    int32_t n = 0;
    const KpImage *const given[4] = {p0, p1, p2, p3};
    for (int32_t k = 0; k < 4; ++k) {
        const KpImage *p = given[k];
        if (!p) continue;
        if (p->cns != 1) {
            KP_REPORT(KP_STS_BAD_NUM_CHANNELS, "kp_Merge", "");
            return;
        }
        if (!SameSize(p, dst)) {
            KP_REPORT(KP_STS_UNMATCHED_SIZES, "kp_Merge", "");
            return;
        }
        if (n > 0 && p->step != planes[n - 1]->step) {
            KP_REPORT(KP_STS_BAD_STEP, "kp_Merge", "");
            return;
        }
        CopyAttributes(p, dst);
        planes[n] = p;
        position[n] = k;
        ++n;
    }
    if (n == 0) return;
    const ptrdiff_t planeStep = planes[0]->step;
    if (n == dst->cns) {
        const uint8_t *const rows[4] = {planes[0]->data, planes[1]->data,
                                        n > 2 ? planes[2]->data : nullptr,
                                        n > 3 ? planes[3]->data : nullptr};
        if (n == 3) {
            ActiveCopyKernels().mergeBgr(rows, planeStep, dst->data, dst->step, dst->w, dst->h);
        } else if (n == 4) {
            ActiveCopyKernels().mergeBgra(rows, planeStep, dst->data, dst->step, dst->w, dst->h);
        } else {
            // Two planes into a 2-channel image: no merge of this kind exists.
            KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Merge", "");
            return;
        }
        // The planes' bit depth does not describe the merged pixels.
        dst->bpp = dst->cns * 8;
        return;
    }
    if (n == 1) {
        const int32_t k = position[0];
        if (k >= dst->cns) {
            KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Merge", "");
            return;
        }
        ActiveCopyKernels().insertChannel(planes[0]->data, planeStep, dst->data, dst->step, dst->w,
                                          dst->h, dst->cns, k);
        return;
    }
    KP_REPORT(KP_STS_BAD_ARG, "kp_Merge",
              "Either all input planes or only one input plane should be non zero");
}

KP_API void kp_LUT(const KpImage *src, KpImage *dst, const uint8_t *table, int32_t lutCns) {
    if (!src || !dst) return;
    if (!SameSize(src, dst)) {
        KP_REPORT(KP_STS_UNMATCHED_SIZES, "kp_LUT", "");
        return;
    }
    if (!SameChannels(src, dst)) {
        KP_REPORT(KP_STS_UNMATCHED_FORMATS, "kp_LUT", "");
        return;
    }
    const int32_t cns = src->cns;
    if (lutCns != 1 && lutCns != cns) {
        // The text carries a literal backslash-n between two quoted halves.
        KP_REPORT(KP_STS_BAD_ARG, "kp_LUT",
                  "The LUT must be continuous array \\n\" \"with 256 elements of the same type as "
                  "destination");
        return;
    }
    // A per-channel table has a kernel for 2 to 4 channels only.
    if (lutCns != 1 && (cns < 2 || cns > 4)) {
        KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_LUT", "");
        return;
    }
    if (src != dst) CopyAttributes(src, dst);
    const LutKernel lutKernels[4] = {ActiveCopyKernels().applyLut8, ApplyLut16, ApplyLut24,
                                     ApplyLut32};
    if (lutCns == 1) {
        const int64_t bytes = RowBytes(src);
        if (bytes > INT32_MAX) return;  // no record row is this long
        lutKernels[0](src->data, src->step, dst->data, dst->step, static_cast<int32_t>(bytes),
                      src->h, table);
    } else {
        lutKernels[cns - 1](src->data, src->step, dst->data, dst->step, src->w, src->h, table);
    }
}

KP_API void kp_Fill(KpImage *img, int32_t colour, const KpImage *mask) {
    if (!img) return;
    const uint32_t c = static_cast<uint32_t>(colour);
    const uint8_t red = c & 0xFF, green = (c >> 8) & 0xFF, blue = (c >> 16) & 0xFF, alpha = c >> 24;
    uint8_t pixel[4] = {blue, green, red, alpha};
    if (!mask) {
        if (!IsPixelChannelCount(img->cns)) {
            KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Fill", "");
            return;
        }
        // An unmasked gray fill takes the green byte.
        if (img->cns == 1) pixel[0] = green;
        FillRows(img->data, img->step, img->w, img->h, img->cns, pixel);
        return;
    }
    if (mask->cns != 1) {
        KP_REPORT(KP_STS_BAD_MASK, "kp_Fill", "");
        return;
    }
    if (!SameSize(mask, img)) {
        KP_REPORT(KP_STS_UNMATCHED_SIZES, "kp_Fill", "");
        return;
    }
    if (!IsPixelChannelCount(img->cns)) {
        KP_REPORT(KP_STS_UNSUPPORTED_FORMAT, "kp_Fill", "");
        return;
    }
    // A masked gray fill takes the blue byte, pixel[0].
    FillMaskedRows(img->data, img->step, img->w, img->h, img->cns, pixel, mask->data, mask->step);
}

KP_API void kp_FillRect(KpImage *img, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h,
                        const KpImage *mask) {
    if (!img) return;
    KpImage view;
    if (!RectangleView(img, x, y, w, h, &view)) return;
    kp_Fill(&view, colour, mask);
}

KP_API void kp_SetZero(KpImage *img) {
    if (!img) return;
    // A bottom-up step or a product beyond the record's size names no buffer
    // that a 32-bit record describes.
    const int64_t bytes = BufferBytes(img);
    if (bytes > 0) std::memset(img->data, 0, static_cast<size_t>(bytes));
}

}  // extern "C"
