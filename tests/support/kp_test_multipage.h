// Multi-page TIFF checks: every directory of a file as tiffdump, tiffinfo,
// tiffcmp and Pillow see it, and pages written with libtiff itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <tiffio.h>

#include "kp_test_tiff.h"

namespace kovela::test {

// One directory as tiffdump prints it: tag -> count and values.
using TiffDumpDirectory = std::map<uint16_t, TiffDumpTag>;
// Every directory of the file, in chain order.
std::vector<TiffDumpDirectory> TiffDumpDirectories(const std::string &path);
// The values of a tag in a directory ("" when absent).
std::string TagValues(const TiffDumpDirectory &dir, uint16_t tag);

// What tiffinfo lists: its directory count, and whether it read the file
// without printing an error (errorFree), or anything at all but the
// listing (clean).
struct TiffInfoResult {
    int directories = 0;
    bool errorFree = false;
    bool clean = false;
    std::string log;
};
TiffInfoResult RunTiffInfo(const std::string &path);

// tiffcmp of two files: its exit status and every line of its output that
// is not a "Directory n:" heading.
struct TiffCmpResult {
    int status = -1;
    std::vector<std::string> differences;
};
TiffCmpResult RunTiffCmp(const std::string &a, const std::string &b);

// Each frame as Pillow decodes it. 16-bit gray frames are taken as 32-bit
// values, so that both byte orders compare alike; with asMode set every
// frame is converted to it.
struct PilFrame {
    bool ok = false;
    std::string mode;
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
};
struct PilFrames {
    bool opened = false;
    std::vector<PilFrame> frames;
    std::string log;
};
PilFrames ReadPilFrames(const std::string &dir, const std::string &file,
                        const std::string &asMode = "");

// A TIFF file written page by page with libtiff on a path: each function
// sets a page's tags and writes its data; the file gets one directory per
// function. False when libtiff failed.
using TiffPageWriter = std::function<bool(TIFF *)>;
bool WriteTiffFile(const std::string &path, const std::vector<TiffPageWriter> &pages);

// The layout tags of a page: size, samples, photometric, compression,
// planar configuration; tiled when tileW is set, else strips of
// rowsPerStrip rows (0: the tag is left out).
struct PageLayout {
    uint32_t w = 16, h = 16;
    uint16_t bps = 8, spp = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t rowsPerStrip = 0;
    uint32_t tileW = 0, tileH = 0;
};
void SetPageLayout(TIFF *tif, const PageLayout &layout);
// A deterministic pattern for the page's data: bytes of every row (of every
// plane), seeded by seed.
std::vector<uint8_t> PatternBytes(uint64_t count, uint32_t seed);
// Writes the page's data (rows, strips or tiles, every plane) from the
// pattern; false when libtiff refused a write.
bool WritePatternData(TIFF *tif, const PageLayout &layout, uint32_t seed);
// SetPageLayout, an optional callback for further tags, WritePatternData.
TiffPageWriter PatternPage(const PageLayout &layout, uint32_t seed,
                           std::function<void(TIFF *)> tags = nullptr);

// Records what libtiff's error and warning channels receive while it
// lives, each as "module: message"; the previous handlers come back on
// destruction. One recorder at a time.
class TiffMessageRecorder {
public:
    TiffMessageRecorder();
    ~TiffMessageRecorder();
    TiffMessageRecorder(const TiffMessageRecorder &) = delete;
    TiffMessageRecorder &operator=(const TiffMessageRecorder &) = delete;

    const std::vector<std::string> &errors() const;
    const std::vector<std::string> &warnings() const;
    // Whether an error was exactly "module: message".
    bool SawError(const std::string &line) const;

private:
    TIFFErrorHandler previousError_;
    TIFFErrorHandler previousWarning_;
};

}  // namespace kovela::test
