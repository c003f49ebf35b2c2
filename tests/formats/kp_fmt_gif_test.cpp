// The GIF factory and reader on hand-made files: placement on the white
// screen, transparency and malformed graphic control blocks, interlacing,
// local and global maps, indices past a short map, frames off the screen,
// truncated records and bad LZW data. The builder's files are checked
// against Pillow once, so the expectations do not rest on our own reading.
#include "kp_fmt_gif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kp_fmt_filter.h"
#include "kp_stream.h"
#include "kp_test_gif.h"
#include "kp_test_support.h"

namespace kovela {
namespace {

using test::Bytes;
using test::ErrorRecorder;
using test::GifBuild;
using test::GifMap;
using test::Rgb;
using test::TempDir;

using kovela::test::ImagePtr;

// Eight distinct colours; entry i is {10 i, 20 + i, 250 - i}.
GifMap EightColours() {
    GifMap map;
    for (int i = 0; i < 8; ++i)
        map.push_back(Rgb{static_cast<uint8_t>(10 * i), static_cast<uint8_t>(20 + i),
                          static_cast<uint8_t>(250 - i)});
    return map;
}

// Indices of a w x h frame: (x + 3 y) mod n.
Bytes Pattern(int w, int h, int n) {
    Bytes b(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x + 3 * y) % n);
    return b;
}

ImagePtr Load(const Bytes &b) {
    return ImagePtr(kp_LoadFromMem(b.data(), static_cast<int32_t>(b.size())));
}

const uint8_t *PixelAt(const KpImage *image, int x, int y) {
    return image->data + static_cast<ptrdiff_t>(y) * image->step + x * image->cns;
}

bool IsWhite(const uint8_t *p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

bool IsColour(const uint8_t *p, const Rgb &c) {
    return p[0] == c[2] && p[1] == c[1] && p[2] == c[0];
}

// The result of the first image's walk through the reader's own handle.
int32_t DecodeResult(const Bytes &b, std::vector<uint8_t> *pixels = nullptr) {
    KpReadonlyMemStream stream(b.data(), static_cast<int32_t>(b.size()));
    KpFmtGifReader reader(&stream);
    if (!reader.ReadHeader(nullptr, 0)) return 1;
    const int32_t step = (3 * reader.header.w + 3) & ~3;
    std::vector<uint8_t> buffer(static_cast<size_t>(step) * reader.header.h + 1, 255);
    const int32_t result = DecodeGifImage(reader.gif, buffer.data(), step, 3);
    if (pixels) *pixels = buffer;
    return result;
}

// ---------------------------------------------------------------- factory

TEST(GifFilter, RecognisesBothVersionsAndTheExtension) {
    std::unique_ptr<KpFmtFilterFactory> f(MakeKpFmtGif());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::u16string(f->description), u"Gif files (*.gif)");
    EXPECT_EQ(f->sigLen, 4);
    const uint8_t v87[] = "GIF87a", v89[] = "GIF89a", other[] = "GIF9xx", lower[] = "gif89a";
    EXPECT_TRUE(f->CheckSignature(v87));
    EXPECT_TRUE(f->CheckSignature(v89));
    EXPECT_FALSE(f->CheckSignature(other));
    EXPECT_FALSE(f->CheckSignature(lower));
    EXPECT_TRUE(f->CheckExtension(u"photo.GIF"));
    EXPECT_FALSE(f->CheckExtension(u"photo.gifs"));
}

TEST(GifFilter, IsTheFifthFormatOfTheBuiltInList) {
    const KpFmtFilterList *list = GetFmtFilterList();
    int32_t at = -1;
    for (int32_t i = 0; i < list->count(); ++i)
        if (std::u16string(list->factory(i)->description) == u"Gif files (*.gif)") at = i;
    ASSERT_GE(at, 0);
    // Only filters of the first four formats may stand before it.
    const std::u16string before[] = {
        u"JPEG files (*.jpeg;*.jpg;*.jpe)", u"Windows bitmap (*.bmp;*.dib)",
        u"Portable Network Graphics files (*.png)", u"TIFF Files (*.tiff;*.tif)"};
    for (int32_t i = 0; i < at; ++i)
        EXPECT_NE(std::find(std::begin(before), std::end(before), list->factory(i)->description),
                  std::end(before));
}

// ------------------------------------------------- placement and colours

TEST(GifReader, BuilderFilesDecodeAlikeInPillow) {
    // The hand-made files are GIFs that an independent decoder reads as meant.
    TempDir dir;
    const GifMap map = EightColours();
    const Bytes indices = Pattern(13, 11, 8);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        const Bytes file =
            GifBuild(13, 11, map).Image(0, 0, 13, 11, indices, interlaced).Trailer().bytes;
        const std::string path = dir.File(interlaced ? "i.gif" : "p.gif");
        test::WriteFileBytes(path, file);
        const test::PilImage pil = test::PilRead(dir.path(), path, "RGB");
        ASSERT_TRUE(pil.ok);
        ASSERT_EQ(pil.pixels.size(), indices.size() * 3);
        for (size_t i = 0; i < indices.size(); ++i)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(pil.pixels[3 * i + c], map[indices[i]][c]) << i;
    }
}

TEST(GifReader, FramePlacedOnAWhiteScreen) {
    const GifMap map = EightColours();
    const Bytes indices = Pattern(10, 10, 8);
    ImagePtr image = Load(GifBuild(20, 20, map).Image(5, 5, 10, 10, indices).Trailer().bytes);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->w, 20);
    EXPECT_EQ(image->h, 20);
    EXPECT_EQ(image->cns, 3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
            const uint8_t *p = PixelAt(image.get(), x, y);
            if (inside) {
                ASSERT_TRUE(IsColour(p, map[indices[(y - 5) * 10 + (x - 5)]])) << x << "," << y;
            } else {
                ASSERT_TRUE(IsWhite(p)) << x << "," << y;
            }
        }
}

TEST(GifReader, LocalMapTakesPrecedenceAndAGlobalOneIsNotNeeded) {
    GifMap local = EightColours();
    for (Rgb &c : local) c[0] = static_cast<uint8_t>(c[0] + 3);
    const Bytes indices = Pattern(6, 4, 8);
    for (const GifMap &global : {EightColours(), GifMap{}}) {
        ImagePtr image =
            Load(GifBuild(6, 4, global).Image(0, 0, 6, 4, indices, false, local).Trailer().bytes);
        ASSERT_NE(image, nullptr);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_TRUE(IsColour(PixelAt(image.get(), x, y), local[indices[y * 6 + x]]));
    }
}

TEST(GifReader, NoColourMapAtAllFails) {
    const Bytes file = GifBuild(4, 4, {}).Image(0, 0, 4, 4, Pattern(4, 4, 2)).Trailer().bytes;
    EXPECT_EQ(DecodeResult(file), -5);
    EXPECT_EQ(Load(file), nullptr);
}

TEST(GifReader, IndicesPastAShortMapTakeItsFirstEntry) {
    // A two-entry map with indices up to 255: nothing past the map is read
    // (the sanitizer build checks), and such pixels get entry 0's colour.
    const GifMap map = {Rgb{1, 2, 3}, Rgb{4, 5, 6}};
    Bytes indices(16 * 16);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i);
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local);
        GifBuild build = local ? GifBuild(16, 16, {}) : GifBuild(16, 16, map);
        ImagePtr image =
            Load(build.Image(0, 0, 16, 16, indices, false, local ? map : GifMap{}).Trailer().bytes);
        ASSERT_NE(image, nullptr);
        for (int i = 0; i < 256; ++i)
            EXPECT_TRUE(IsColour(PixelAt(image.get(), i % 16, i / 16), map[i == 1 ? 1 : 0])) << i;
    }
}

// ----------------------------------------------------------- transparency

TEST(GifReader, TransparentIndexIsLeftWhite) {
    const GifMap map = EightColours();
    const Bytes indices = Pattern(8, 8, 8);
    struct Case {
        const char *name;
        std::vector<std::pair<uint8_t, uint8_t>> controls;  // flags, index; in file order
        int transparent;                                    // expected; -1 none
    };
    const Case cases[] = {
        {"flag set", {{0x01, 7}}, 7},
        {"flag clear", {{0x00, 7}}, -1},
        {"other flag bits", {{0x1C, 3}}, -1},
        {"disposal bits with the flag", {{0x09, 3}}, 3},
        {"later block replaces", {{0x01, 7}, {0x01, 2}}, 2},
        {"later block clears", {{0x01, 7}, {0x00, 2}}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GifBuild build(8, 8, map);
        for (const auto &[flags, index] : c.controls) build.Control(flags, index);
        ImagePtr image = Load(build.Image(0, 0, 8, 8, indices).Trailer().bytes);
        ASSERT_NE(image, nullptr);
        for (int i = 0; i < 64; ++i) {
            const uint8_t *p = PixelAt(image.get(), i % 8, i / 8);
            if (indices[i] == c.transparent) {
                EXPECT_TRUE(IsWhite(p)) << i;
            } else {
                EXPECT_TRUE(IsColour(p, map[indices[i]])) << i;
            }
        }
    }
}

TEST(GifReader, ControlBlockAfterTheImageDoesNotCount) {
    const GifMap map = EightColours();
    const Bytes indices = Pattern(8, 8, 8);
    ImagePtr image = Load(GifBuild(8, 8, map)
                              .Image(0, 0, 8, 8, indices)
                              .Control(0x01, 0)
                              .Image(0, 0, 8, 8, indices)
                              .Trailer()
                              .bytes);
    ASSERT_NE(image, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(IsColour(PixelAt(image.get(), i % 8, i / 8), map[indices[i]]));
}

TEST(GifReader, EmptyOrShortControlBlocksSetNoTransparency) {
    // giflib hands an empty block as NULL, and a short one over the bytes an
    // earlier block left in its buffer: here a comment whose bytes read as
    // "transparency on, index 7" at the places of a control block.
    const GifMap map = EightColours();
    const Bytes indices = Pattern(8, 8, 8);
    const Bytes stale = {0x01, 0x01, 0x00, 0x00, 0x07};
    for (int length : {0, 1, 2, 3}) {
        SCOPED_TRACE(length);
        GifBuild build(8, 8, map);
        build.Extension(0xFE, {stale}).Control(0x01, 7, length);
        ImagePtr image = Load(build.Image(0, 0, 8, 8, indices).Trailer().bytes);
        ASSERT_NE(image, nullptr);
        for (int i = 0; i < 64; ++i)
            EXPECT_TRUE(IsColour(PixelAt(image.get(), i % 8, i / 8), map[indices[i]])) << i;
    }
    // An empty block after a sound one: the later block holds, and it sets none.
    ImagePtr image = Load(GifBuild(8, 8, map)
                              .Control(0x01, 7)
                              .Control(0x01, 7, 0)
                              .Image(0, 0, 8, 8, indices)
                              .Trailer()
                              .bytes);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(IsColour(PixelAt(image.get(), 7, 0), map[7]));
    // A longer block than 4 bytes is read as usual.
    image =
        Load(GifBuild(8, 8, map).Control(0x01, 7, 6).Image(0, 0, 8, 8, indices).Trailer().bytes);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(IsWhite(PixelAt(image.get(), 7, 0)));
}

// ------------------------------------------------------------ interlacing

TEST(GifReader, InterlacedImagesEqualTheirSequentialTwin) {
    const GifMap map = EightColours();
    for (int h : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33}) {
        SCOPED_TRACE(h);
        const Bytes indices = Pattern(5, h, 8);
        ImagePtr sequential =
            Load(GifBuild(5, h, map).Image(0, 0, 5, h, indices, false).Trailer().bytes);
        ImagePtr interlaced =
            Load(GifBuild(5, h, map).Image(0, 0, 5, h, indices, true).Trailer().bytes);
        ASSERT_NE(sequential, nullptr);
        ASSERT_NE(interlaced, nullptr);
        EXPECT_EQ(test::PackedPixels(sequential.get()), test::PackedPixels(interlaced.get()));
    }
}

TEST(GifReader, InterlacedRowsArriveInPassOrder) {
    // The 8-row file holds only its first k stored rows: those rows are
    // placed (0, 4, 2, 6, 1, 3, 5, 7 in that order), the rest stay white,
    // and the load fails.
    const GifMap map = EightColours();
    const Bytes indices = Pattern(4, 8, 8);
    const std::vector<int> order = test::InterlacedRowOrder(8);
    ASSERT_EQ(order, (std::vector<int>{0, 4, 2, 6, 1, 3, 5, 7}));
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        Bytes stored;
        for (int i = 0; i < k; ++i)
            stored.insert(stored.end(), indices.begin() + order[i] * 4,
                          indices.begin() + order[i] * 4 + 4);
        Bytes data = {8};
        const Bytes lzw = test::SubBlocks(test::LzwLiterals(stored, 8));
        data.insert(data.end(), lzw.begin(), lzw.end());
        GifBuild build(4, 8, map);
        build.ImageRaw(0, 0, 4, 8, data);
        build.bytes[build.bytes.size() - data.size() - 1] |= 0x40;
        const Bytes file = build.Trailer().bytes;
        std::vector<uint8_t> pixels;
        EXPECT_EQ(DecodeResult(file, &pixels), -1);
        const int32_t step = 12;
        for (int y = 0; y < 8; ++y) {
            const bool placed = std::find(order.begin(), order.begin() + k, y) != order.begin() + k;
            for (int x = 0; x < 4; ++x) {
                const uint8_t *p = pixels.data() + y * step + 3 * x;
                if (placed) {
                    EXPECT_TRUE(IsColour(p, map[indices[y * 4 + x]])) << x << "," << y;
                } else {
                    EXPECT_TRUE(IsWhite(p)) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(Load(file), nullptr);
    }
}

// ------------------------------------------------------- frame and screen

TEST(GifReader, FramesMustLieOnTheScreen) {
    const GifMap map = EightColours();
    struct Case {
        int left, top, w, h;
        int32_t result;
    };
    const Case cases[] = {
        {0, 0, 20, 10, 0},    {10, 0, 10, 10, 0},   {0, 9, 20, 1, 0},     {11, 0, 10, 10, -6},
        {0, 1, 20, 10, -6},   {0, 0, 21, 1, -6},    {19, 9, 1, 1, 0},     {20, 0, 1, 1, -6},
        {65535, 0, 1, 1, -6}, {0, 65535, 1, 1, -6}, {0, 0, 65535, 1, -6}, {20, 10, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + " " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        // Frames off the screen carry only one row of data: the check comes first.
        const int rows = c.result == 0 ? c.h : 1;
        const Bytes file = GifBuild(20, 10, map)
                               .Image(c.left, c.top, c.w, c.h, Pattern(c.w, rows, 8))
                               .Trailer()
                               .bytes;
        EXPECT_EQ(DecodeResult(file), c.result);
        ImagePtr image = Load(file);
        EXPECT_EQ(image != nullptr, c.result == 0);
    }
}

TEST(GifReader, FileEndingAfterTheScreenIsAWhiteScreen) {
    for (const GifMap &global : {GifMap{}, EightColours()}) {
        ImagePtr image = Load(GifBuild(7, 3, global).bytes);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->w, 7);
        EXPECT_EQ(image->h, 3);
        for (uint8_t v : test::PackedPixels(image.get())) EXPECT_EQ(v, 255);
        // A terminator straight away gives the same.
        ImagePtr terminated = Load(GifBuild(7, 3, global).Trailer().bytes);
        ASSERT_NE(terminated, nullptr);
        EXPECT_EQ(test::PackedPixels(terminated.get()), test::PackedPixels(image.get()));
    }
}

TEST(GifReader, OnlyTheFirstImageIsDecoded) {
    const GifMap map = EightColours();
    ImagePtr image = Load(GifBuild(6, 6, map)
                              .Image(0, 0, 3, 3, Bytes(9, 1))
                              .Image(3, 3, 3, 3, Bytes(9, 2))
                              .Trailer()
                              .bytes);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->n, 1);
    EXPECT_TRUE(IsColour(PixelAt(image.get(), 0, 0), map[1]));
    EXPECT_TRUE(IsWhite(PixelAt(image.get(), 5, 5)));
}

// ------------------------------------------------------ the reader's steps

TEST(GifReader, HeaderDescribesTheScreen) {
    const Bytes file =
        GifBuild(300, 2, EightColours(), "GIF87a").Image(0, 0, 1, 1, Bytes{3}).Trailer().bytes;
    KpReadonlyMemStream stream(file.data(), static_cast<int32_t>(file.size()));
    KpFmtGifReader reader(&stream);
    ASSERT_TRUE(reader.ReadHeader(nullptr, 0));
    EXPECT_EQ(reader.header.w, 300);
    EXPECT_EQ(reader.header.h, 2);
    EXPECT_EQ(reader.header.cns, 3);
    EXPECT_EQ(reader.header.bpp, 24);
    EXPECT_EQ(reader.header.n, 1);
    EXPECT_EQ(reader.header.xd, 0);
    EXPECT_EQ(reader.header.step, 0);
    EXPECT_EQ(reader.fillColour, -1);
    reader.Close();
    EXPECT_EQ(reader.gif, nullptr);
    EXPECT_EQ(reader.header.w, 0);
}

TEST(GifReader, WrongChannelCountDoesNothing) {
    const GifMap map = EightColours();
    const Bytes file = GifBuild(4, 2, map).Image(0, 0, 4, 2, Pattern(4, 2, 8)).Trailer().bytes;
    KpReadonlyMemStream stream(file.data(), static_cast<int32_t>(file.size()));
    KpFmtGifReader reader(&stream);
    ASSERT_TRUE(reader.ReadHeader(nullptr, 0));
    std::vector<uint8_t> buffer(16 * 2, 7);
    for (int32_t cns : {1, 4, 0}) EXPECT_FALSE(reader.ReadData(buffer.data(), 16, cns, nullptr, 0));
    EXPECT_EQ(buffer, std::vector<uint8_t>(32, 7));
    // The handle is still open: the right count then reads the image.
    ASSERT_TRUE(reader.ReadData(buffer.data(), 12, 3, nullptr, 0));
    EXPECT_TRUE(IsColour(buffer.data() + 12 + 3, map[Pattern(4, 2, 8)[5]]));
    // One image per reader: the handle is closed and the header cleared.
    EXPECT_EQ(reader.gif, nullptr);
    EXPECT_EQ(reader.header.cns, 0);
    EXPECT_FALSE(reader.ReadData(buffer.data(), 12, 3, nullptr, 0));
}

TEST(GifReader, ReaderReleasesItsHandleWhereverItStops) {
    // Destroyed after the header, after Close, after a failed and a
    // successful data step: the sanitizer build checks nothing leaks.
    const Bytes good =
        GifBuild(4, 2, EightColours()).Image(0, 0, 4, 2, Pattern(4, 2, 8)).Trailer().bytes;
    const Bytes bad =
        GifBuild(4, 2, EightColours()).Image(3, 0, 4, 2, Pattern(4, 2, 8)).Trailer().bytes;
    std::vector<uint8_t> buffer(12 * 2);
    for (int stop = 0; stop < 4; ++stop) {
        const Bytes &file = stop == 2 ? bad : good;
        KpReadonlyMemStream stream(file.data(), static_cast<int32_t>(file.size()));
        auto reader = std::make_unique<KpFmtGifReader>(&stream);
        ASSERT_TRUE(reader->ReadHeader(nullptr, 0));
        if (stop == 1) reader->Close();
        if (stop >= 2) {
            EXPECT_EQ(reader->ReadData(buffer.data(), 12, 3, nullptr, 0), stop == 3);
        }
        // A second header read closes the first handle and tries to open
        // what is left of the stream, which is no GIF.
        if (stop == 0) {
            EXPECT_FALSE(reader->ReadHeader(nullptr, 0));
        }
    }
}

TEST(GifReader, NotAGifFailsTheHeader) {
    for (const Bytes &b : {Bytes{}, Bytes{'G', 'I', 'F'}, Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0},
                           Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        KpReadonlyMemStream stream(b.data(), static_cast<int32_t>(b.size()));
        KpFmtGifReader reader(&stream);
        EXPECT_FALSE(reader.ReadHeader(nullptr, 0));
        EXPECT_EQ(reader.gif, nullptr);
    }
    // A global map that the file does not hold in full.
    Bytes cut = GifBuild(2, 2, EightColours()).bytes;
    cut.resize(cut.size() - 1);
    KpReadonlyMemStream stream(cut.data(), static_cast<int32_t>(cut.size()));
    KpFmtGifReader reader(&stream);
    EXPECT_FALSE(reader.ReadHeader(nullptr, 0));
}

// ---------------------------------------------------------- hostile input

TEST(GifReader, TruncatedRecordsGiveTheirCodes) {
    const GifMap map = EightColours();
    const Bytes head = GifBuild(4, 4, map).bytes;
    struct Case {
        const char *name;
        Bytes tail;
        int32_t result;
    };
    const Case cases[] = {
        {"extension without its code", {0x21}, -2},
        {"extension without a block", {0x21, 0xFE}, -2},
        {"first block cut short", {0x21, 0xFE, 5, 'a', 'b'}, -2},
        {"next block missing", {0x21, 0xFE, 2, 'a', 'b'}, -3},
        {"next block cut short", {0x21, 0xFE, 2, 'a', 'b', 9, 'c'}, -3},
        {"descriptor cut short", {0x2C, 0, 0, 0}, 0},
        {"local map cut short", {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0x82, 1, 2, 3}, 0},
        {"no code size", {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0x00}, 0},
        {"no data blocks", {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0x00, 8}, -1},
        {"data block cut short", {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0x00, 8, 200, 0x00, 0x01}, -1},
        {"unknown record", {0x99, 0x2C}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = head;
        file.insert(file.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(DecodeResult(file), c.result);
    }
}

TEST(GifReader, BadLzwDataFailsOrDecodesWithinTheFrame) {
    // Codes the decoder cannot follow, end codes too early, code sizes out
    // of range, noise: each load fails or gives a screen-sized image, and
    // nothing is touched outside the frame's rows (the sanitizer build checks).
    ErrorRecorder rec;
    const GifMap map = EightColours();
    std::vector<Bytes> data;
    const auto codes = [](std::vector<uint32_t> list, int bits) {
        Bytes out;
        uint32_t acc = 0;
        int fill = 0;
        for (uint32_t c : list) {
            acc |= c << fill;
            fill += bits;
            while (fill >= 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc >>= 8;
                fill -= 8;
            }
        }
        if (fill) out.push_back(static_cast<uint8_t>(acc));
        return out;
    };
    const auto image = [](uint8_t codeSize, const Bytes &lzw) {
        Bytes d = {codeSize};
        const Bytes b = test::SubBlocks(lzw);
        d.insert(d.end(), b.begin(), b.end());
        return d;
    };
    data.push_back(image(2, codes({4, 5}, 3)));        // end before any pixel
    data.push_back(image(2, codes({4, 7, 7, 7}, 3)));  // code not yet in the table
    data.push_back(image(2, codes({7, 1, 2}, 3)));     // first code not a clear or literal
    data.push_back(image(2, codes({4, 1, 6, 6, 6, 6, 6, 6}, 3)));  // self-referring chains
    data.push_back(image(8, codes({256, 300, 511, 400}, 9)));
    data.push_back(image(8, Bytes(40, 0xFF)));
    data.push_back(image(8, Bytes(4000, 0x00)));
    for (uint8_t size : {0, 1, 9, 11, 12, 200}) data.push_back(image(size, Bytes(30, 0x5A)));
    uint32_t seed = 7;
    for (int i = 0; i < 40; ++i) {
        Bytes noise(1 + i * 7);
        for (uint8_t &b : noise)
            b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        data.push_back(image(static_cast<uint8_t>(2 + i % 7), noise));
    }
    for (size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(i);
        for (bool interlaced : {false, true}) {
            GifBuild build(9, 7, map);
            build.ImageRaw(2, 1, 6, 5, data[i]);
            if (interlaced) build.bytes[build.bytes.size() - data[i].size() - 1] |= 0x40;
            ImagePtr loaded = Load(build.Trailer().bytes);
            if (!loaded) continue;
            EXPECT_EQ(loaded->w, 9);
            EXPECT_EQ(loaded->h, 7);
            // Outside the frame the screen stays white.
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x)
                    if (x < 2 || x >= 8 || y < 1 || y >= 6) {
                        EXPECT_TRUE(IsWhite(PixelAt(loaded.get(), x, y)));
                    }
        }
    }
}

TEST(GifReader, ZeroSizedFramesAndScreens) {
    const GifMap map = EightColours();
    ErrorRecorder rec;
    for (const auto &[sw, sh, fw, fh] : std::vector<std::array<int, 4>>{
             {0, 0, 0, 0}, {0, 5, 0, 5}, {5, 0, 5, 0}, {5, 5, 0, 5}, {5, 5, 5, 0}, {0, 0, 1, 1}}) {
        SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " " + std::to_string(fw) +
                     "x" + std::to_string(fh));
        const Bytes file =
            GifBuild(sw, sh, map).Image(0, 0, fw, fh, Pattern(fw, fh, 8)).Trailer().bytes;
        ImagePtr image = Load(file);
        if (image) {
            EXPECT_EQ(image->w, sw);
            EXPECT_EQ(image->h, sh);
        }
    }
}

}  // namespace
}  // namespace kovela
