// Row-by-row transcoding through kp_ConvertFormat with the JPEG reader and
// writer on one side and the line-mode test format on the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kovela.h"
#include "kp_test_filters.h"
#include "kp_test_jpeg.h"
#include "kp_test_support.h"

namespace kovela {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::U16;
using test::U8;

using ImagePtr = std::unique_ptr<KpImage, void (*)(KpImage *)>;
ImagePtr Own(KpImage *img) {
    return ImagePtr(img, [](KpImage *p) { kp_ReleaseImage(&p); });
}

KpStreamDesc MemDesc(void *block, int32_t size) {
    KpStreamDesc d{};
    d.type = KP_STREAM_MEMORY;
    d.size = size;
    d.data = block;
    return d;
}

KpStreamDesc FileDesc(const std::u16string &path) {
    KpStreamDesc d{};
    d.type = KP_STREAM_FILE;
    d.data = const_cast<char16_t *>(path.c_str());
    return d;
}

TEST(JpegTranscoding, RowByRowGivesWhatLoadAndSaveGive) {
    test::ScopedTestFilters filters;
    TempDir dir;
    for (int32_t cns : {1, 3}) {
        SCOPED_TRACE(cns);
        // Test format to JPEG: the very file that loading and saving make.
        std::vector<uint8_t> raw = test::TestFileBytes("KPT1", 45, 31, cns, 9);
        const std::u16string lines = U16(dir.File("lines.jpg")), saved = U16(dir.File("saved.jpg"));
        KpStreamDesc src = MemDesc(raw.data(), int32_t(raw.size()));
        KpStreamDesc dst = FileDesc(lines);
        ASSERT_EQ(kp_ConvertFormat(&src, &dst, nullptr, nullptr, nullptr, 0), 0);
        ImagePtr loaded = Own(kp_LoadFromMem(raw.data(), int32_t(raw.size())));
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(kp_SaveImage(saved.c_str(), loaded.get()), 0);
        std::vector<uint8_t> jpg = ReadFileBytes(U8(lines));
        EXPECT_EQ(jpg, ReadFileBytes(U8(saved)));

        // JPEG to the test format: the pixels that loading the JPEG gives.
        const std::u16string back = U16(dir.File("back.kpt"));
        KpStreamDesc jsrc = MemDesc(jpg.data(), int32_t(jpg.size()));
        KpStreamDesc kdst = FileDesc(back);
        ASSERT_EQ(kp_ConvertFormat(&jsrc, &kdst, nullptr, nullptr, nullptr, 0), 0);
        ImagePtr fromJpeg = Own(kp_LoadFromMem(jpg.data(), int32_t(jpg.size())));
        ImagePtr fromLines = Own(kp_LoadImage(back.c_str()));
        ASSERT_NE(fromJpeg, nullptr);
        ASSERT_NE(fromLines, nullptr);
        EXPECT_TRUE(test::SamePixels(fromJpeg.get(), fromLines.get()));
        EXPECT_EQ(fromLines->xd, 300);  // the JFIF density the file carries
        EXPECT_EQ(fromLines->yd, 200);
        EXPECT_EQ(fromLines->bpp, cns * 8);
    }
}

TEST(JpegTranscoding, CmykJpegToTheTestFormat) {
    test::ScopedTestFilters filters;
    TempDir dir;
    test::JpegSpec spec;
    spec.components = 4;
    spec.w = 21;
    spec.h = 17;
    std::vector<uint8_t> jpg = test::MakeJpeg(spec);
    const std::u16string back = U16(dir.File("cmyk.kpt"));
    KpStreamDesc src = MemDesc(jpg.data(), int32_t(jpg.size()));
    KpStreamDesc dst = FileDesc(back);
    ASSERT_EQ(kp_ConvertFormat(&src, &dst, nullptr, nullptr, nullptr, 0), 0);
    ImagePtr loaded = Own(kp_LoadFromMem(jpg.data(), int32_t(jpg.size())));
    ImagePtr lines = Own(kp_LoadImage(back.c_str()));
    ASSERT_NE(lines, nullptr);
    EXPECT_TRUE(test::SamePixels(loaded.get(), lines.get()));
    EXPECT_EQ(lines->bpp, 32);
}

TEST(JpegTranscoding, JpegToJpegWithAProfileAndQuality) {
    TempDir dir;
    test::JpegSpec spec;
    spec.w = 40;
    spec.h = 30;
    spec.unit = 1;
    spec.xDensity = spec.yDensity = 150;
    const std::string source = dir.File("src.jpg");
    test::WriteFileBytes(source, test::MakeJpeg(spec));
    std::vector<uint8_t> profile(70000);
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7 + (i >> 9));
    const std::u16string srcPath = U16(source), dstPath = U16(dir.File("dst.jpg"));
    KpStreamDesc src = FileDesc(srcPath), dst = FileDesc(dstPath);
    KpStreamDesc icc = MemDesc(profile.data(), int32_t(profile.size()));
    KpOption quality{};
    quality.key = KP_OPT_JPEG_QUALITY;
    quality.value.i = 70;
    ASSERT_EQ(kp_ConvertFormat(&src, &dst, nullptr, &icc, &quality, 1), 0);

    const std::vector<uint8_t> out = ReadFileBytes(U8(dstPath));
    std::vector<uint8_t> joined;
    for (const auto &segment : test::IccSegments(out))
        joined.insert(joined.end(), segment.chunk.begin(), segment.chunk.end());
    EXPECT_EQ(joined, profile);

    // The pixels are those of a save of the loaded source at quality 70.
    ImagePtr decoded = Own(kp_LoadImage(srcPath.c_str()));
    ASSERT_NE(decoded, nullptr);
    kp_SetJpegQuality(decoded.get(), 70);
    const std::u16string saved = U16(dir.File("saved.jpg"));
    ASSERT_EQ(kp_SaveImage(saved.c_str(), decoded.get()), 0);
    ImagePtr viaLines = Own(kp_LoadImage(dstPath.c_str()));
    ImagePtr viaSave = Own(kp_LoadImage(saved.c_str()));
    ASSERT_NE(viaLines, nullptr);
    ASSERT_NE(viaSave, nullptr);
    EXPECT_TRUE(test::SamePixels(viaLines.get(), viaSave.get()));
    EXPECT_EQ(viaLines->xd, 150);
}

}  // namespace
}  // namespace kovela
