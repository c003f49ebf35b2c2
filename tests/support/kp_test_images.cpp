#include "kp_test_images.h"

#include <cstring>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kovela::test {

namespace {
constexpr std::align_val_t kAlign{64};

int64_t AbsStep(const KpImage *img) { return img->step < 0 ? -int64_t{img->step} : img->step; }
}  // namespace

TestImage::TestImage(int32_t w, int32_t h, int32_t cns, int32_t step, int32_t offset)
    : offset_(offset) {
    if (step == 0) step = (w * cns + 3) & ~3;
    const int64_t rowBytes = int64_t{w} * cns;
    const int64_t absStep = step < 0 ? -int64_t{step} : step;
    // Rows as far as the last row's pixels or step reach, whichever is further.
    const int64_t rows = h > 0 ? absStep * (h - 1) + (absStep > rowBytes ? absStep : rowBytes) : 0;
    Allocate(static_cast<size_t>(offset + rows));
    uint8_t *data = base_ + offset;
    if (step < 0 && h > 0) data += absStep * (h - 1);
    img_ = kp_AttachImageData(w, h, cns, step, data);
    if (!img_) throw std::runtime_error("kp_AttachImageData refused the test image");
    img_->bpp = 0;  // all five attributes 0, so that any copy of them shows
}

TestImage::TestImage(const TestImage &other) : offset_(other.offset_) {
    Allocate(other.size_);
    std::memcpy(base_, other.base_, size_);
    img_ = kp_AttachImageData(other.w(), other.h(), other.cns(), other.step(),
                              base_ + (other.img_->data - other.base_));
    if (!img_) throw std::runtime_error("kp_AttachImageData refused the test image");
    const KpImage *o = other.img_;
    SetAttributes(o->xd, o->yd, o->bpp, o->n, o->q);
}

TestImage::~TestImage() {
    kp_ReleaseImage(&img_);
    ::operator delete[](base_, kAlign);
}

void TestImage::Allocate(size_t size) {
    size_ = size;
    // Exactly `size` bytes (at least one, for a valid address), so that a
    // sanitizer sees every access past the rows.
    base_ = static_cast<uint8_t *>(::operator new[](size ? size : 1, kAlign));
    std::memset(base_, 0xA5, size ? size : 1);
}

TestImage &TestImage::FillRandom(uint32_t seed) {
    std::mt19937 gen(seed);
    for (size_t i = static_cast<size_t>(offset_); i < size_; ++i)
        base_[i] = static_cast<uint8_t>(gen() >> 24);
    return *this;
}

TestImage &TestImage::FillBytes(uint8_t value) {
    if (size_ > static_cast<size_t>(offset_)) std::memset(base_ + offset_, value, size_ - offset_);
    return *this;
}

TestImage &TestImage::FillPattern(const std::function<uint8_t(int32_t, int32_t, int32_t)> &f) {
    for (int32_t y = 0; y < h(); ++y)
        for (int32_t x = 0; x < w(); ++x)
            for (int32_t c = 0; c < cns(); ++c) At(x, y, c) = f(x, y, c);
    return *this;
}

TestImage &TestImage::SetAttributes(int32_t xd, int32_t yd, int32_t bpp, int32_t n, int32_t q) {
    img_->xd = xd;
    img_->yd = yd;
    img_->bpp = bpp;
    img_->n = n;
    img_->q = q;
    return *this;
}

std::vector<uint8_t> TestImage::Bytes() const {
    return std::vector<uint8_t>(base_ + offset_, base_ + size_);
}

std::string TestImage::Describe(size_t i) const {
    std::ostringstream os;
    const int64_t absStep = AbsStep(img_);
    const int64_t rowBytes = int64_t{w()} * cns();
    if (absStep < rowBytes || absStep == 0 || cns() < 1) {
        os << "buffer byte " << i;
        return os.str();
    }
    const int64_t stored = static_cast<int64_t>(i) / absStep;  // row in buffer order
    const int64_t r = static_cast<int64_t>(i) % absStep;
    const int64_t y = step() < 0 ? h() - 1 - stored : stored;
    if (r < rowBytes)
        os << "pixel (" << r / cns() << ", " << y << ") channel " << r % cns();
    else
        os << "pad byte " << r - rowBytes << " of row " << y;
    return os.str();
}

Attributes AttributesOf(const KpImage *img) { return {img->xd, img->yd, img->bpp, img->n, img->q}; }

void PrintTo(const Attributes &a, std::ostream *os) {
    *os << "{xd " << a.xd << ", yd " << a.yd << ", bpp " << a.bpp << ", n " << a.n << ", q " << a.q
        << "}";
}

::testing::AssertionResult SamePixels(const KpImage *expected, const KpImage *actual) {
    if (expected->w != actual->w || expected->h != actual->h || expected->cns != actual->cns)
        return ::testing::AssertionFailure() << "geometry differs: expected " << expected->w << "x"
                                             << expected->h << "x" << expected->cns << ", actual "
                                             << actual->w << "x" << actual->h << "x" << actual->cns;
    for (int32_t y = 0; y < expected->h; ++y) {
        const uint8_t *e = expected->data + ptrdiff_t{y} * expected->step;
        const uint8_t *a = actual->data + ptrdiff_t{y} * actual->step;
        for (int32_t x = 0; x < expected->w; ++x)
            for (int32_t c = 0; c < expected->cns; ++c) {
                const ptrdiff_t i = ptrdiff_t{x} * expected->cns + c;
                if (e[i] != a[i])
                    return ::testing::AssertionFailure()
                           << "first difference at pixel (" << x << ", " << y << ") channel " << c
                           << ": expected " << int{e[i]} << ", actual " << int{a[i]};
            }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameBytes(const TestImage &expected, const TestImage &actual) {
    if (expected.w() != actual.w() || expected.h() != actual.h() ||
        expected.cns() != actual.cns() || expected.step() != actual.step())
        return ::testing::AssertionFailure() << "geometry or step differs";
    const std::vector<uint8_t> e = expected.Bytes(), a = actual.Bytes();
    if (e.size() != a.size()) return ::testing::AssertionFailure() << "buffer sizes differ";
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i] != a[i])
            return ::testing::AssertionFailure()
                   << "first difference at " << expected.Describe(i) << ": expected " << int{e[i]}
                   << ", actual " << int{a[i]};
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReportedOnce(const ErrorRecorder &rec, int32_t status,
                                        const std::u16string &routine, const std::u16string &file,
                                        const std::u16string &message) {
    if (rec.count() != 1) {
        auto failure = ::testing::AssertionFailure() << rec.count() << " reports, expected 1";
        for (const Report &r : rec.reports())
            failure << "\n  " << r.status << " " << U8(r.routine) << " " << U8(r.message);
        return failure;
    }
    const Report &r = rec.last();
    if (r.status != status || r.routine != routine || r.file != file || r.message != message ||
        r.line <= 0)
        return ::testing::AssertionFailure()
               << "report " << r.status << " " << U8(r.routine) << " " << U8(r.file) << ":"
               << r.line << " " << U8(r.message) << ", expected " << status << " " << U8(routine)
               << " " << U8(file) << " " << U8(message);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NoReport(const ErrorRecorder &rec) {
    if (rec.count() == 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << rec.count() << " unexpected reports";
    for (const Report &r : rec.reports())
        failure << "\n  " << r.status << " " << U8(r.routine) << " " << U8(r.message);
    return failure;
}

}  // namespace kovela::test
