// GIF test helpers: a builder for hand-made GIF files (screen, colour maps,
// extensions, image descriptors, LZW data) that can make any record lie, and
// the uncompressed LZW coding the builder writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kp_test_pixels.h"

namespace kovela::test {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;  // red, green, blue as GIF stores them
using GifMap = std::vector<Rgb>;     // stored as given: 2, 4, ... 256 entries

// LZW codes for indices (each below 2^minCodeSize) that a decoder reads at
// minCodeSize + 1 bits throughout: a clear code, then literals, with a new
// clear code before the table would grow, and the end code. Packed least
// significant bit first.
Bytes LzwLiterals(const Bytes &indices, int minCodeSize);
// data as sub-blocks of at most 255 bytes and the empty block that ends them.
Bytes SubBlocks(const Bytes &data);

class GifBuild {
public:
    // Header ("GIF89a" unless given) and screen descriptor; a global map when
    // the list is not empty (its size field from the entry count).
    GifBuild(int w, int h, const GifMap &global, const std::string &version = "GIF89a");

    // A graphic control extension: flags (bit 0: transparency), the index,
    // and the length its first sub-block claims (4 in a sound file; the
    // sub-block holds that many bytes).
    GifBuild &Control(uint8_t flags, uint8_t transparent, int length = 4);
    // Any extension: its code and sub-blocks, then the empty block.
    GifBuild &Extension(uint8_t code, const std::vector<Bytes> &blocks);
    // An image: descriptor, local map when not empty, then the LZW data of
    // `indices` (w * h bytes, top row first; stored in the interlaced row
    // order when interlaced).
    GifBuild &Image(int left, int top, int w, int h, const Bytes &indices, bool interlaced = false,
                    const GifMap &local = {}, int minCodeSize = 8);
    // A descriptor followed by raw bytes as the image data (code size byte included).
    GifBuild &ImageRaw(int left, int top, int w, int h, const Bytes &data,
                       const GifMap &local = {});
    GifBuild &Raw(const Bytes &bytes);
    GifBuild &Trailer();

    Bytes bytes;
};

// The rows of an h-row image in the order an interlaced file stores them.
std::vector<int> InterlacedRowOrder(int h);

}  // namespace kovela::test
