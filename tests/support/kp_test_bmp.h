// BMP test helpers: a builder for hand-made bitmap files (every header
// variant, palettes, masks, raw pixel data), SHA-256 of an image's pixels as
// the test-suite manifests define it, and decoding through Pillow as an
// independent reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kovela.h"

namespace kovela::test {

using Bytes = std::vector<uint8_t>;

// A bitmap file as bytes. Fields are written as they are, so a test can
// make any header lie.
struct BmpBuild {
    bool fileHeader = true;   // the 14-byte "BM" header
    int64_t dataOffset = -1;  // -1: right after masks and palette
    uint32_t headerSize = 40; // 12 writes the OS/2 core layout
    int32_t width = 1;
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xppm = 0, yppm = 0;
    uint32_t clrUsed = 0;
    Bytes extra;    // bytes 40.. of a longer header (padded with zeros to its size)
    Bytes masks;    // written right after the header
    Bytes palette;  // as stored: 4 bytes an entry (3 after a 12-byte header)
    Bytes pixels;   // the stored pixel data

    Bytes Build() const;
    // The info header and what follows it up to the pixels (no file header).
    Bytes InfoAndPalette() const;
};

// Palette bytes from {blue, green, red} entries, 4 or 3 bytes each.
Bytes PaletteBytes(const std::vector<std::vector<uint8_t>> &entries, int entryBytes = 4);
// A little-endian 32-bit value as 4 bytes.
Bytes Le32Bytes(uint32_t v);
// Stored rows from rows of bytes, each padded with zeros to a multiple of 4,
// in the order given.
Bytes PaddedRows(const std::vector<Bytes> &rows);

std::string Sha256Hex(const uint8_t *data, size_t size);
// SHA-256 over the image's h rows of w * cns bytes, top row first.
std::string PixelSha256(const KpImage *image);
// The image's h rows of w * cns bytes, without padding.
Bytes PixelBytes(const KpImage *image);
// Whether two images hold the same w, h, cns and pixels (padding aside).
bool SameImage(const KpImage *a, const KpImage *b);

// A decode by Pillow (Debian's /usr/bin/python3): mode, size and the pixel
// bytes as Pillow's tobytes() gives them for `asMode` (e.g. "L", "RGB",
// "RGBA"; empty: the file's own mode). ok false when Pillow fails.
struct PilImage {
    bool ok = false;
    std::string mode;
    int32_t w = 0, h = 0;
    Bytes pixels;
    std::string dpi;  // Pillow's "dpi" info rounded, "x,y"; empty when absent
};
PilImage DecodeWithPil(const std::string &path, const std::string &asMode);

// Runs a shell command; its exit status, with standard output in *out.
int RunCommand(const std::string &command, std::string *out = nullptr);

}  // namespace kovela::test
