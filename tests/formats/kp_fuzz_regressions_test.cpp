// Inputs found by fuzzing the readers (tests/fuzz), each kept as a fixture in
// tests/data/<format>/fuzz/: every one must fail cleanly or give its defined
// result (scripts/test.sh runs them under AddressSanitizer too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovela.h"
#include "kp_fmt_bmp.h"
#include "kp_stream.h"
#include "kp_test_support.h"

namespace kovela {
namespace {

using test::DataPath;
using test::ErrorRecorder;
using test::ReadFileBytes;
using test::TempDir;
using test::U16;

std::vector<uint8_t> Fixture(const std::string &name) { return ReadFileBytes(DataPath(name)); }

// A top-down 8-bit file that holds 3 rows of 4 pixels and claims 600 million:
// more than any image a load could make. A load refuses it; line mode gives
// the rows the file holds and stops there, instead of passing billions of
// blank rows to the writer.
TEST(FuzzRegressions, BmpLineModeStopsWhereDataEndsBeyondImageSize) {
    ErrorRecorder errors;
    const std::vector<uint8_t> file = Fixture("bmp/fuzz/rows-beyond-data.bmp");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(kp_LoadFromMem(file.data(), static_cast<int32_t>(file.size())), nullptr);

    KpReadonlyMemStream stream(file.data(), static_cast<int32_t>(file.size()));
    KpFmtBmpReader reader(&stream);
    ASSERT_TRUE(reader.ReadHeader(nullptr, 0));
    EXPECT_EQ(reader.header.h, 600000000);
    ASSERT_EQ(reader.BeginReadLines(), 4);
    uint8_t row[4];
    const uint8_t expected[3][4] = {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}};
    for (const auto &want : expected) {
        ASSERT_TRUE(reader.ReadLine(row));
        EXPECT_EQ(std::vector<uint8_t>(row, row + 4), std::vector<uint8_t>(want, want + 4));
    }
    EXPECT_FALSE(reader.ReadLine(row));

    // The transcode ends there too, without a failure (the BMP writer refuses
    // a file of that size; the TIFF writer takes it).
    TempDir dir;
    KpStreamDesc src{};
    src.type = KP_STREAM_MEMORY;
    src.size = static_cast<int32_t>(file.size());
    src.data = const_cast<uint8_t *>(file.data());
    const std::u16string out = U16(dir.File("out.tif"));
    KpStreamDesc dst{};
    dst.type = KP_STREAM_FILE;
    dst.data = const_cast<char16_t *>(out.c_str());
    KpOption lzw{};
    lzw.key = KP_OPT_COMPRESSION;
    lzw.value.i = 5;
    EXPECT_EQ(kp_ConvertFormat(&src, &dst, nullptr, nullptr, &lzw, 1), 0);
}

}  // namespace
}  // namespace kovela
