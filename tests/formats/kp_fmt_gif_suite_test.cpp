// Real GIF files from giflib's, Pillow's and SerenityOS's test images: each
// loads with the reference pixels, loads as the white screen or fails
// cleanly as tests/data/gif/expected.tsv says; the page option changes nothing; every prefix of a
// file gives what the record structure says a truncated file gives; and mutated copies never crash
// (under the sanitizer build, the hostile-input run).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kovela.h"
#include "kp_test_gif.h"
#include "kp_test_support.h"

namespace kovela {
namespace {

using test::Bytes;
using test::DataPath;
using test::ErrorRecorder;
using test::PackedPixels;
using test::PixelHash;
using test::ReadFileBytes;
using test::U16;

using kovela::test::ImagePtr;

struct SuiteFile {
    std::string path, suite;
    int32_t w, h;
    std::string verdict, sha256, notes;
};

std::vector<SuiteFile> ReadSuiteTable() {
    std::vector<SuiteFile> files;
    bool header = true;
    for (const std::vector<std::string> &f : test::ReadTable(DataPath("gif/expected.tsv"))) {
        if (header) {
            header = false;
            continue;
        }
        if (f.size() < 6) continue;
        files.push_back(
            {f[0], f[1], std::stoi(f[2]), std::stoi(f[3]), f[4], f[5], f.size() > 6 ? f[6] : ""});
    }
    return files;
}

ImagePtr LoadBytes(const Bytes &b) {
    return ImagePtr(kp_LoadFromMem(b.data(), static_cast<int32_t>(b.size())));
}

bool AllWhite(const KpImage *image) {
    for (uint8_t v : PackedPixels(image))
        if (v != 255) return false;
    return true;
}

// Where the records of a file lie, read the way giflib walks them: the end
// of the header and global map, every extension before the first image, and
// the first image's descriptor, the start of its LZW blocks and its end.
struct GifLayout {
    size_t headerEnd = 0;
    std::vector<std::pair<size_t, size_t>> extensions;  // [start, end)
    size_t imageStart = 0, dataStart = 0, imageEnd = 0;
    bool hasImage = false;
};

GifLayout LayoutOf(const Bytes &b) {
    GifLayout l;
    size_t pos = 13;
    if (b[10] & 0x80) pos += 3 * (size_t{2} << (b[10] & 7));
    l.headerEnd = pos;
    const auto skipBlocks = [&](size_t at) {
        while (at < b.size() && b[at] != 0) at += 1 + b[at];
        return at + 1;
    };
    while (pos < b.size()) {
        if (b[pos] == 0x21) {
            const size_t end = skipBlocks(pos + 2);
            l.extensions.emplace_back(pos, end);
            pos = end;
        } else if (b[pos] == 0x2C) {
            l.imageStart = pos;
            size_t at = pos + 10;
            if (b[pos + 9] & 0x80) at += 3 * (size_t{2} << (b[pos + 9] & 7));
            l.dataStart = at + 1;  // past the code size byte
            l.imageEnd = skipBlocks(l.dataStart);
            l.hasImage = true;
            break;
        } else {
            break;
        }
    }
    return l;
}

class GifSuite : public ::testing::Test {
protected:
    void SetUp() override {
        files_ = ReadSuiteTable();
        ASSERT_EQ(files_.size(), 33u) << "tests/data/gif/expected.tsv";
    }
    std::vector<SuiteFile> files_;
};

TEST_F(GifSuite, FilesLoadWithTheReferencePixelsOrFailCleanly) {
    ErrorRecorder rec;
    for (const SuiteFile &f : files_) {
        SCOPED_TRACE(f.path);
        ImagePtr image(kp_LoadImage(U16(DataPath("gif/" + f.path)).c_str()));
        if (f.verdict == "refuse") {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->w, f.w);
        EXPECT_EQ(image->h, f.h);
        EXPECT_EQ(image->cns, 3);
        EXPECT_EQ(image->bpp, 24);
        EXPECT_EQ(image->n, 1);
        if (f.verdict == "white") {
            EXPECT_TRUE(AllWhite(image.get()));
        } else {
            EXPECT_EQ(PixelHash(image.get()), f.sha256);
        }
    }
}

TEST_F(GifSuite, HeaderQueryGivesTheScreen) {
    for (const SuiteFile &f : files_) {
        SCOPED_TRACE(f.path);
        KpImageInfo info{};
        ASSERT_EQ(kp_GetImageInfo(U16(DataPath("gif/" + f.path)).c_str(), &info), 0);
        EXPECT_EQ(info.w, f.w);
        EXPECT_EQ(info.h, f.h);
        EXPECT_EQ(info.cns, 3);
        EXPECT_EQ(info.bpp, 24);
        EXPECT_EQ(info.n, 1);
    }
}

TEST_F(GifSuite, AnimationsGiveTheirFirstFrameWhateverPageIsAsked) {
    int animated = 0;
    for (const SuiteFile &f : files_) {
        if (f.verdict != "pixels" || f.notes.find("frames (first used)") == std::string::npos)
            continue;
        SCOPED_TRACE(f.path);
        ++animated;
        for (int32_t page : {1, 2, 1000}) {
            ImagePtr image(kp_LoadImageEx(U16(DataPath("gif/" + f.path)).c_str(), page));
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->n, 1);
            EXPECT_EQ(PixelHash(image.get()), f.sha256);
        }
    }
    EXPECT_GE(animated, 10);
}

// A prefix that ends before the screen and global map are whole cannot be
// opened; one that ends inside an extension or inside the first image's
// LZW blocks fails; one that ends on a record boundary before the image, or
// inside the image descriptor (giflib then meets the end looking for the
// next record), is an all-white screen; once the first image is whole the
// rest of the file does not matter.
TEST_F(GifSuite, TruncatedFilesGiveWhatTheirRecordsSay) {
    ErrorRecorder rec;
    for (const SuiteFile &f : files_) {
        if (f.verdict != "pixels") continue;
        SCOPED_TRACE(f.path);
        const Bytes full = ReadFileBytes(DataPath("gif/" + f.path));
        const GifLayout l = LayoutOf(full);
        ASSERT_TRUE(l.hasImage);
        std::vector<size_t> lengths;
        for (size_t n = 0; n < std::min(full.size(), l.dataStart + 48); ++n) lengths.push_back(n);
        for (size_t k = 1; k < 40; ++k)
            lengths.push_back(l.dataStart + (l.imageEnd - l.dataStart) * k / 40);
        for (size_t n = l.imageEnd - std::min<size_t>(l.imageEnd, 3); n <= l.imageEnd + 3; ++n)
            if (n <= full.size()) lengths.push_back(n);
        for (size_t n : lengths) {
            SCOPED_TRACE(n);
            const Bytes prefix(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
            ImagePtr image = LoadBytes(prefix);
            if (n < l.headerEnd) {
                EXPECT_EQ(image, nullptr);
            } else if (n >= l.imageEnd) {
                ASSERT_NE(image, nullptr);
                EXPECT_EQ(PixelHash(image.get()), f.sha256);
            } else if (n >= l.dataStart) {
                EXPECT_EQ(image, nullptr);
            } else {
                bool insideExtension = false;
                for (const auto &[start, end] : l.extensions)
                    insideExtension |= n > start && n < end;
                if (insideExtension) {
                    EXPECT_EQ(image, nullptr);
                } else {
                    ASSERT_NE(image, nullptr);
                    EXPECT_EQ(image->w, f.w);
                    EXPECT_EQ(image->h, f.h);
                    EXPECT_TRUE(AllWhite(image.get()));
                }
            }
        }
    }
}

// Byte changes anywhere in small real files: a load may succeed or fail, but
// never reads or writes out of bounds.
TEST_F(GifSuite, MutatedFilesLoadOrFailCleanly) {
    ErrorRecorder rec;
    std::mt19937 rng(1308);
    int loaded = 0, refused = 0;
    for (const char *name :
         {"giflib/treescap-interlaced.gif", "giflib/x-trans.gif",
          "pillow/first_frame_transparency.gif", "pillow/transparent_dispose.gif",
          "serenity/download-animation.gif", "giflib/gifgrid.gif"}) {
        SCOPED_TRACE(name);
        const Bytes full = ReadFileBytes(DataPath(std::string("gif/") + name));
        for (int round = 0; round < 300; ++round) {
            Bytes b = full;
            const int changes = 1 + static_cast<int>(rng() % 4);
            for (int c = 0; c < changes; ++c) {
                // Mostly the descriptors and the first LZW bytes, where lies matter most.
                const size_t at =
                    rng() % 2 ? rng() % std::min<size_t>(b.size(), 64) : rng() % b.size();
                b[at] = static_cast<uint8_t>(rng());
            }
            ImagePtr image = LoadBytes(b);
            image ? ++loaded : ++refused;
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kovela
