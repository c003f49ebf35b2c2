// The GIF writer: gray files with the 256-step table, colour files through
// giflib's quantiser, checked with Pillow and giftext; sizes a GIF cannot
// hold; read-only caller rows; short writes; and the two reports of the
// colour path with everything released on the way out.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kp_fmt_gif.h"
#include "kp_stream.h"
#include "kp_test_gif.h"
#include "kp_test_support.h"

namespace kovela {
namespace {

using test::Bytes;
using test::ErrorRecorder;
using test::TempDir;
using test::U16;

using kovela::test::ImagePtr;

ImagePtr GrayImage(int w, int h) {
    ImagePtr image(kp_CreateImage(w, h, 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->data[y * image->step + x] = static_cast<uint8_t>((y * w + x) * 7);
    return image;
}

// A smooth colour field with noise: far more than 256 colours.
ImagePtr PhotoLike(int w, int h, int cns) {
    ImagePtr image(kp_CreateImage(w, h, cns));
    std::mt19937 rng(108);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = image->data + y * image->step + x * cns;
            p[0] = static_cast<uint8_t>(x * 255 / w);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = static_cast<uint8_t>((x + y) * 2 + rng() % 24);
            if (cns == 4) p[3] = static_cast<uint8_t>(rng());
        }
    return image;
}

// The whole file as the writer leaves it in an owned memory stream.
struct Written {
    bool ok = false;
    Bytes bytes;
};

Written WriteToMemory(const KpImage *image, bool params = false) {
    auto *block = static_cast<uint8_t *>(std::malloc(16));
    KpMemStream owned(block, 16, 0, true);
    KpFmtGifWriter writer(&owned);
    Written w;
    w.ok = params ? writer.WriteParams(image, 7, 100) : writer.Write(image, nullptr, nullptr, 0);
    w.bytes.assign(owned.data(), owned.data() + owned.Size());
    return w;
}

std::string SaveToFile(const TempDir &dir, const std::string &name, const KpImage *image) {
    const std::string path = dir.File(name);
    EXPECT_EQ(kp_SaveImage(U16(path).c_str(), image), 0);
    return path;
}

// giftext -c's global map: the entries as red, green, blue.
std::vector<test::Rgb> GiftextGlobalMap(const std::string &text) {
    std::vector<test::Rgb> map;
    const size_t begin = text.find("Global Color Map:");
    const size_t end = text.find("Image #1");
    if (begin == std::string::npos || end == std::string::npos) return map;
    const std::string part = text.substr(begin, end - begin);
    const std::regex entry(R"((\d+): ([0-9a-f]{2})h ([0-9a-f]{2})h ([0-9a-f]{2})h)");
    for (auto it = std::sregex_iterator(part.begin(), part.end(), entry);
         it != std::sregex_iterator(); ++it) {
        if (std::stoi((*it)[1]) != static_cast<int>(map.size())) return {};
        map.push_back({static_cast<uint8_t>(std::stoi((*it)[2], nullptr, 16)),
                       static_cast<uint8_t>(std::stoi((*it)[3], nullptr, 16)),
                       static_cast<uint8_t>(std::stoi((*it)[4], nullptr, 16))});
    }
    return map;
}

// giftext -c's description of a file.
std::string GiftextOf(const std::string &path) {
    std::string out;
    EXPECT_EQ(test::RunCommand("giftext -c " + test::ShellQuote(path), &out), 0) << out;
    return out;
}

// What giftext says about a one-frame file of w x h with a global map only.
void ExpectOneFrameStructure(const std::string &text, int w, int h) {
    const std::string size = std::to_string(w) + ", Height = " + std::to_string(h) + ".";
    EXPECT_NE(text.find("Screen Size - Width = " + size), std::string::npos) << text;
    EXPECT_NE(text.find("BitsPerPixel = 8, BackGround = 0"), std::string::npos) << text;
    EXPECT_NE(text.find("Has Global Color Map."), std::string::npos) << text;
    EXPECT_NE(text.find("Image Size - Left = 0, Top = 0, Width = " + size), std::string::npos)
        << text;
    EXPECT_NE(text.find("Image is Non Interlaced."), std::string::npos) << text;
    EXPECT_NE(text.find("No Image Color Map."), std::string::npos) << text;
    EXPECT_EQ(text.find("Image #2"), std::string::npos) << text;
    EXPECT_NE(text.find("GIF file terminated normally."), std::string::npos) << text;
}

// ------------------------------------------------------------------- gray

TEST(GifWriter, GrayFilesKeepEveryValueThroughTheGrayTable) {
    TempDir dir;
    ImagePtr image = GrayImage(37, 23);  // 851 pixels: every value occurs
    const std::string path = SaveToFile(dir, "gray.gif", image.get());
    const Bytes file = test::ReadFileBytes(path);
    ASSERT_GE(file.size(), 13u + 768u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");

    const std::string text = GiftextOf(path);
    ExpectOneFrameStructure(text, 37, 23);
    const std::vector<test::Rgb> map = GiftextGlobalMap(text);
    ASSERT_EQ(map.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(map[i], (test::Rgb{uint8_t(i), uint8_t(i), uint8_t(i)})) << i;

    // Pillow's own view of the file (indices or gray values: the same here)
    // and its gray conversion both give back every value.
    for (const char *mode : {"", "L"}) {
        const test::PilImage pil = test::PilRead(dir.path(), path, mode);
        ASSERT_TRUE(pil.ok) << mode;
        EXPECT_EQ(pil.w, 37);
        EXPECT_EQ(pil.h, 23);
        EXPECT_EQ(pil.pixels, test::PackedPixels(image.get())) << mode;
    }

    // Our reader gives three equal channels.
    ImagePtr back(kp_LoadImage(U16(path).c_str()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->cns, 3);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            const uint8_t v = image->data[y * image->step + x];
            const uint8_t *p = back->data + y * back->step + 3 * x;
            ASSERT_TRUE(p[0] == v && p[1] == v && p[2] == v) << x << "," << y;
        }
}

TEST(GifWriter, ReadOnlyCallerRowsAreNeverWritten) {
    // giflib masks the row it is handed in place; rows of an attached
    // read-only buffer must survive (they would fault otherwise).
    const long page = sysconf(_SC_PAGESIZE);
    const int w = 61, h = 29, step = 64;
    ASSERT_LE(step * h, page);
    void *block = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto *bytes = static_cast<uint8_t *>(block);
    for (int i = 0; i < step * h; ++i) bytes[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(mprotect(block, static_cast<size_t>(page), PROT_READ), 0);
    ImagePtr image(kp_AttachImageData(w, h, 1, step, block));
    ASSERT_NE(image, nullptr);
    const Written written = WriteToMemory(image.get());
    EXPECT_TRUE(written.ok);
    ImagePtr back(kp_LoadFromMem(written.bytes.data(), static_cast<int32_t>(written.bytes.size())));
    ASSERT_NE(back, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(back->data[y * back->step + 3 * x], bytes[y * step + x]);
    image.reset();
    munmap(block, static_cast<size_t>(page));
}

// ----------------------------------------------------------------- colour

TEST(GifWriter, FewColoursComeBackAtTheQuantisersFiveBitLevels) {
    // Up to 256 distinct colours each get an entry of their own: the
    // quantiser keeps five bits of each primary, so every channel comes
    // back as v & 0xF8 (an error below 8).
    TempDir dir;
    std::mt19937 rng(256);
    std::vector<std::array<uint8_t, 3>> palette;
    std::set<uint32_t> levels;
    while (palette.size() < 200) {
        const std::array<uint8_t, 3> c = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                          static_cast<uint8_t>(rng())};
        if (levels.insert((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3)).second)
            palette.push_back(c);
    }
    ImagePtr image(kp_CreateImage(43, 31, 3));
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 43; ++x)
            std::memcpy(image->data + y * image->step + 3 * x,
                        palette[(x * 7 + y * 3) % palette.size()].data(), 3);
    const std::string path = SaveToFile(dir, "few.gif", image.get());
    const test::PilImage pil = test::PilRead(dir.path(), path, "RGB");
    ASSERT_TRUE(pil.ok);
    ASSERT_EQ(pil.pixels.size(), size_t{43} * 31 * 3);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 43; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint8_t v = image->data[y * image->step + 3 * x + (2 - c)];  // RGB from BGR
                ASSERT_EQ(pil.pixels[(y * 43 + x) * 3 + c], v & 0xF8) << x << "," << y << " " << c;
            }
}

TEST(GifWriter, ManyColoursAreTheQuantisersOwnResult) {
    // The file holds exactly what giflib's quantiser makes of the image's
    // planes (run here on planes split by plain loops), with at most 256
    // colours and a table of 256 entries.
    TempDir dir;
    for (int cns : {3, 4}) {
        SCOPED_TRACE(cns);
        const int w = 97, h = 61;
        ImagePtr image = PhotoLike(w, h, cns);
        const std::string path =
            SaveToFile(dir, "many" + std::to_string(cns) + ".gif", image.get());

        Bytes red(w * h), green(w * h), blue(w * h), indices(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t *p = image->data + y * image->step + x * cns;
                blue[y * w + x] = p[0];
                green[y * w + x] = p[1];
                red[y * w + x] = p[2];
            }
        std::vector<GifColorType> map(256, GifColorType{0, 0, 0});
        int colours = 256;
        ASSERT_EQ(GifQuantizeBuffer(w, h, &colours, red.data(), green.data(), blue.data(),
                                    indices.data(), map.data()),
                  GIF_OK);

        const test::PilImage pil = test::PilRead(dir.path(), path, "RGB");
        ASSERT_TRUE(pil.ok);
        ASSERT_EQ(pil.pixels.size(), size_t(w) * h * 3);
        std::set<uint32_t> used;
        int worst = 0;
        for (int i = 0; i < w * h; ++i) {
            const GifColorType &c = map[indices[i]];
            ASSERT_EQ(pil.pixels[3 * i + 0], c.Red) << i;
            ASSERT_EQ(pil.pixels[3 * i + 1], c.Green) << i;
            ASSERT_EQ(pil.pixels[3 * i + 2], c.Blue) << i;
            used.insert(uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue);
            worst = std::max({worst, std::abs(c.Red - red[i]), std::abs(c.Green - green[i]),
                              std::abs(c.Blue - blue[i])});
        }
        EXPECT_LE(used.size(), 256u);
        EXPECT_GT(used.size(), 64u);
        EXPECT_LT(worst, 64);  // a coarse bound: the median cut keeps colours near their box

        const std::string text = GiftextOf(path);
        ExpectOneFrameStructure(text, w, h);
        const std::vector<test::Rgb> table = GiftextGlobalMap(text);
        ASSERT_EQ(table.size(), 256u);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(table[i], (test::Rgb{map[i].Red, map[i].Green, map[i].Blue})) << i;
    }
}

TEST(GifWriter, AlphaIsDroppedAndParamsChangeNothing) {
    ImagePtr bgra = PhotoLike(33, 17, 4);
    ImagePtr bgr(kp_CreateImage(33, 17, 3));
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x)
            std::memcpy(bgr->data + y * bgr->step + 3 * x, bgra->data + y * bgra->step + 4 * x, 3);
    const Written four = WriteToMemory(bgra.get()), three = WriteToMemory(bgr.get()),
                  params = WriteToMemory(bgra.get(), true);
    ASSERT_TRUE(four.ok && three.ok && params.ok);
    EXPECT_EQ(four.bytes, three.bytes);
    EXPECT_EQ(params.bytes, four.bytes);
    ImagePtr gray = GrayImage(5, 5);
    EXPECT_EQ(WriteToMemory(gray.get(), true).bytes, WriteToMemory(gray.get()).bytes);
}

// ---------------------------------------------------- what cannot be held

TEST(GifWriter, SidesBeyondSixteenBitsAreRefused) {
    ErrorRecorder rec;
    TempDir dir;
    struct Case {
        int w, h, cns;
        bool ok;
    };
    for (const Case &c :
         {Case{65535, 1, 1, true}, Case{65536, 1, 1, false}, Case{1, 65536, 1, false},
          Case{1, 65535, 3, true}, Case{70000, 1, 3, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ImagePtr image(kp_CreateImage(c.w, c.h, c.cns));
        ASSERT_NE(image, nullptr);
        std::memset(image->data, 90, static_cast<size_t>(image->size));
        const Written written = WriteToMemory(image.get());
        EXPECT_EQ(written.ok, c.ok);
        if (!c.ok) {
            EXPECT_TRUE(written.bytes.empty());
            continue;
        }
        const std::string path = dir.File("side.gif");
        test::WriteFileBytes(path, written.bytes);
        const test::PilImage pil = test::PilRead(dir.path(), path, "L");
        ASSERT_TRUE(pil.ok);
        EXPECT_EQ(pil.w, c.w);
        EXPECT_EQ(pil.h, c.h);
    }
    EXPECT_EQ(rec.count(), 0u);
}

TEST(GifWriter, NothingToWriteFails) {
    KpMemStream closed(nullptr, 0, 0, false);
    ImagePtr image = GrayImage(3, 3);
    KpFmtGifWriter toClosed(&closed);
    EXPECT_FALSE(toClosed.Write(image.get(), nullptr, nullptr, 0));
    auto *block = static_cast<uint8_t *>(std::malloc(16));
    KpMemStream stream(block, 16, 0, true);
    KpFmtGifWriter writer(&stream);
    EXPECT_FALSE(writer.Write(nullptr, nullptr, nullptr, 0));
    KpImage twoChannels = *image;
    twoChannels.cns = 2;
    EXPECT_FALSE(writer.Write(&twoChannels, nullptr, nullptr, 0));
    EXPECT_EQ(stream.Size(), 0);
}

TEST(GifWriter, ShortWritesFail) {
    // A host block that cannot grow: any size short of the whole file is a
    // failure, the missing trailer byte included.
    for (int cns : {1, 3}) {
        SCOPED_TRACE(cns);
        ImagePtr image = cns == 1 ? GrayImage(19, 7) : PhotoLike(19, 7, 3);
        const Written full = WriteToMemory(image.get());
        ASSERT_TRUE(full.ok);
        const size_t n = full.bytes.size();
        for (size_t capacity :
             {size_t{0}, size_t{1}, size_t{6}, size_t{13}, size_t{700}, n - 2, n - 1, n, n + 5}) {
            SCOPED_TRACE(capacity);
            std::vector<uint8_t> host(capacity + 1);
            KpMemStream stream(host.data(), capacity, capacity, false);
            KpFmtGifWriter writer(&stream);
            const bool ok = writer.Write(image.get(), nullptr, nullptr, 0);
            EXPECT_EQ(ok, capacity >= n);
            if (ok) {
                EXPECT_TRUE(std::equal(full.bytes.begin(), full.bytes.end(), host.begin()));
            }
        }
    }
}

// ------------------------------------------------------------- reports

// kp_Alloc through hooks that count the blocks still held and refuse the
// n-th request (0: none).
struct CountingHooks {
    int failAt = 0;
    int calls = 0;
    int held = 0;
    static void *Alloc(uint64_t size, void *user) {
        auto *self = static_cast<CountingHooks *>(user);
        if (++self->calls == self->failAt) return nullptr;
        ++self->held;
        return std::malloc(size ? size : 1);
    }
    static int32_t Free(void *block, void *user) {
        --static_cast<CountingHooks *>(user)->held;
        std::free(block);
        return 0;
    }
};

class GifWriterMemory : public ::testing::Test {
protected:
    void TearDown() override {
        kp_SetMemoryManager(nullptr, nullptr, nullptr);
        SetGifQuantizerForTesting(nullptr);
    }
};

TEST_F(GifWriterMemory, MissingPlaneIsReportedAndEverythingReleased) {
    ImagePtr image = PhotoLike(20, 10, 3);
    // The colour path asks for the red, blue, green and index planes, then its row.
    for (int failAt = 1; failAt <= 5; ++failAt) {
        SCOPED_TRACE(failAt);
        ErrorRecorder rec;
        CountingHooks hooks;
        hooks.failAt = failAt;
        auto *block = static_cast<uint8_t *>(std::malloc(16));
        KpMemStream stream(block, 16, 0, true);
        KpFmtGifWriter writer(&stream);
        kp_SetMemoryManager(&CountingHooks::Alloc, &CountingHooks::Free, &hooks);
        const bool ok = writer.Write(image.get(), nullptr, nullptr, 0);
        kp_SetMemoryManager(nullptr, nullptr, nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(hooks.held, 0);
        ASSERT_GE(rec.count(), 1u);
        EXPECT_EQ(rec.reports()[0].status, KP_STS_NO_MEM);
        EXPECT_EQ(rec.reports()[0].routine, u"kp_Alloc");
        if (failAt <= 4) {
            ASSERT_EQ(rec.count(), 2u);
            const test::Report &r = rec.last();
            EXPECT_EQ(r.status, KP_STS_NO_MEM);
            EXPECT_EQ(r.routine, u"WriteGifColor");
            EXPECT_EQ(r.message, u"\"\"");
            EXPECT_EQ(r.file, u"kp_fmt_gif");
        } else {
            EXPECT_EQ(rec.count(), 1u);  // the row buffer: kp_Alloc's own report only
        }
    }
}

TEST_F(GifWriterMemory, QuantiserFailureIsReportedAndEverythingReleased) {
    // The colour table too is freed on this path (the sanitizer build's leak
    // check covers giflib's blocks; the hooks count ours).
    SetGifQuantizerForTesting([](unsigned, unsigned, int *, GifByteType *, GifByteType *,
                                 GifByteType *, GifByteType *,
                                 GifColorType *) { return GIF_ERROR; });
    ErrorRecorder rec;
    CountingHooks hooks;
    ImagePtr image = PhotoLike(20, 10, 4);
    auto *block = static_cast<uint8_t *>(std::malloc(16));
    KpMemStream stream(block, 16, 0, true);
    KpFmtGifWriter writer(&stream);
    kp_SetMemoryManager(&CountingHooks::Alloc, &CountingHooks::Free, &hooks);
    const bool ok = writer.Write(image.get(), nullptr, nullptr, 0);
    kp_SetMemoryManager(nullptr, nullptr, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(hooks.calls, 4);
    EXPECT_EQ(hooks.held, 0);
    ASSERT_EQ(rec.count(), 1u);
    EXPECT_EQ(rec.last().status, KP_STS_INTERNAL);
    EXPECT_EQ(rec.last().routine, u"WriteGifColor");
    EXPECT_EQ(rec.last().message, u"\"gif QuantizeBuffer\"");
    EXPECT_EQ(rec.last().file, u"kp_fmt_gif");
    // The gray path has no quantiser, and a sound write reports nothing.
    ImagePtr gray = GrayImage(4, 4);
    EXPECT_TRUE(WriteToMemory(gray.get()).ok);
    EXPECT_EQ(rec.count(), 1u);
}

TEST_F(GifWriterMemory, GrayRowBufferFailureReportsOnlyTheAllocation) {
    ErrorRecorder rec;
    CountingHooks hooks;
    hooks.failAt = 1;
    ImagePtr image = GrayImage(8, 8);
    auto *block = static_cast<uint8_t *>(std::malloc(16));
    KpMemStream stream(block, 16, 0, true);
    KpFmtGifWriter writer(&stream);
    kp_SetMemoryManager(&CountingHooks::Alloc, &CountingHooks::Free, &hooks);
    const bool ok = writer.Write(image.get(), nullptr, nullptr, 0);
    kp_SetMemoryManager(nullptr, nullptr, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(hooks.held, 0);
    ASSERT_EQ(rec.count(), 1u);
    EXPECT_EQ(rec.last().routine, u"kp_Alloc");
}

TEST(GifWriterStorage, SavedThroughTheFrontEndByExtension) {
    TempDir dir;
    ImagePtr image = PhotoLike(12, 9, 3);
    for (const char *name : {"a.gif", "b.GIF"}) {
        const std::string path = SaveToFile(dir, name, image.get());
        const test::PilImage pil = test::PilRead(dir.path(), path, "");
        ASSERT_TRUE(pil.ok) << name;
        EXPECT_EQ(pil.mode, "P");
        ImagePtr back(kp_LoadImage(U16(path).c_str()));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->w, 12);
        EXPECT_EQ(back->h, 9);
    }
}

}  // namespace
}  // namespace kovela
