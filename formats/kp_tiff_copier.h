// The TIFF page copier: the current directory of an input handle into the
// current directory of an output handle, the tags that describe the page
// first, then its pixel data. The page keeps its compression and layout
// (strips or tiles, contiguous or separate planes); the data pass through
// libtiff decoded, row by row, strip by strip, or through one buffer that
// holds a whole tiled page. Failures are announced on libtiff's error
// channel under the handle's name (and one on standard error), then
// returned as false.
#pragma once

#include <cstdint>

#include <tiffio.h>

namespace kovela {

// The geometry of the page being copied, and the numbering of the output's
// pages. The first four fields start at "take from the input" before every
// page and hold what the page's tags set on the output while its data are
// copied; pageCounter belongs to the output and runs across its pages.
struct TiffCopySettings {
    uint32_t tileWidth = UINT32_MAX;
    uint32_t tileLength = UINT32_MAX;
    uint16_t planarConfig = 0xFFFF;
    uint32_t rowsPerStrip = 0;
    int32_t pageCounter = 0;  // the number the next numbered page receives

    void ResetPage() {
        tileWidth = UINT32_MAX;
        tileLength = UINT32_MAX;
        planarConfig = 0xFFFF;
        rowsPerStrip = 0;
    }
};

// Copies the input's current page into the output's current directory,
// which the caller then writes (TIFFWriteDirectory). False when the page
// cannot be copied; the output's directory then holds what was set so far.
bool CopyTiffDirectory(TIFF *in, TIFF *out, TiffCopySettings &settings);

// The ways a page's data travel.
enum class TiffCopyRoute {
    kNone,           // no way: the page fails
    kContigByRow,    // contiguous strips, one scanline at a time
    kDecodedStrips,  // contiguous strips, whole strips (the output's are the input's)
    kSeparateByRow,  // separate planes in strips, scanline by scanline per plane
    kContigTiles,    // contiguous tiles through a page buffer
    kSeparateTiles,  // separate-plane tiles through a page buffer
};

// The route for a page whose tags CopyTiffDirectory has copied with these
// settings. Separate-plane tiles whose samples are not whole bytes have no
// route: they are spread byte by byte.
TiffCopyRoute PickTiffCopier(TIFF *in, const TiffCopySettings &settings, uint16_t bitsPerSample);

}  // namespace kovela
