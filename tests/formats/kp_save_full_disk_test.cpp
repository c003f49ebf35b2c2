// A save or a conversion to a device that takes no byte must fail for every
// format, whether the writer notices while writing or only the final close does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kovela.h"
#include "kp_test_support.h"

namespace {

using kovela::test::ErrorRecorder;
using kovela::test::ImagePtr;

class SaveToFullDevice : public ::testing::TestWithParam<const char *> {};

TEST_P(SaveToFullDevice, FailsWithAReport) {
    ImagePtr image(kp_CreateImage(64, 48, 3));
    ASSERT_NE(image, nullptr);
    for (int32_t i = 0; i < image->size; ++i) image->data[i] = static_cast<uint8_t>(i * 7);

    // /dev/full accepts the open and fails every write with ENOSPC; small
    // outputs stay in the runtime's buffer until the close.
    const std::u16string path = u"/dev/full";
    KpStreamDesc desc{};
    desc.type = KP_STREAM_FILE;
    desc.data = const_cast<char16_t *>(path.c_str());
    const std::u16string ext = kovela::test::U16(GetParam());

    ErrorRecorder rec;
    EXPECT_EQ(kp_SaveToStream(&desc, ext.c_str(), image.get(), nullptr, nullptr, 0), -1);
    ASSERT_GE(rec.count(), 1u);
    EXPECT_EQ(rec.last().status, -2);
    EXPECT_EQ(rec.last().message, u"\"could not save the image\"");
}

// Row-by-row writers finish their files in EndWriteLines; a file that cannot
// be finished is not a successful conversion.
TEST(ConvertToFullDevice, EveryLineWriterGivesMinus2) {
    const std::u16string source = kovela::test::U16(kovela::test::DataPath("bmp/g/rgb24.bmp"));
    const std::u16string path = u"/dev/full";
    for (const char16_t *ext : {u"bmp", u"jpg", u"tif"}) {
        KpStreamDesc src{}, dst{};
        src.type = dst.type = KP_STREAM_FILE;
        src.data = const_cast<char16_t *>(source.c_str());
        dst.data = const_cast<char16_t *>(path.c_str());
        EXPECT_EQ(kp_ConvertFormat(&src, &dst, ext, nullptr, nullptr, 0), KP_STS_ERROR)
            << kovela::test::U8(ext);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, SaveToFullDevice,
                         ::testing::Values("bmp", "jpg", "png", "tif", "gif", "pgm", "jb2"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
