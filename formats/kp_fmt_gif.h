// The GIF filter: the factory, a reader of a file's first image (placed on a
// white screen of the file's size, with its transparent index, interlacing
// and local or global colour map) and a writer of one-frame files with one
// global colour table (256 gray steps for gray images, giflib's quantiser
// for colour ones). giflib parses and writes the stream and runs the LZW
// coding over our streams. Only WriteGifColor reports through the error
// state; every other failure is a result.
#pragma once

#include <gif_lib.h>

#include <cstdint>

#include "kovela.h"
#include "kp_fmt_filter.h"
#include "kp_stream.h"

namespace kovela {

class KpFmtGifReader : public KpFmtReader {
public:
    explicit KpFmtGifReader(KpStreamBase *stream) : KpFmtReader(stream) {}
    ~KpFmtGifReader() override;

    // Opens the stream with giflib: the screen's size, 3 channels, 24 bits,
    // one page.
    bool ReadHeader(const KpOption *options, int32_t count) override;
    // Fills the target white, then places the first image on it; the handle
    // is closed whatever the result.
    bool ReadData(uint8_t *data, int32_t step, int32_t cns, const KpOption *options,
                  int32_t count) override;
    void Close() override;

    GifFileType *gif = nullptr;  // owned; NULL when none is open
    int32_t fillColour = -1;     // packed colour of the screen: white
};

class KpFmtGifWriter : public KpFmtWriter {
public:
    explicit KpFmtGifWriter(KpStreamBase *stream) : KpFmtWriter(stream) {}

    bool Write(const KpImage *image, KpStreamBase *icc, const KpOption *options,
               int32_t count) override;
    // Write; compression and threshold have no effect.
    bool WriteParams(const KpImage *image, int32_t compression, int32_t threshold) override;
};

// Walks the records of an open handle to the first image and places it into
// d (rows of step bytes, p bytes a pixel, sized as the screen), the pixels
// of the transparent index left as they are. 0 when done, also when the walk
// ends without an image; -1 no handle, a row that does not decode or no row
// buffer; -2 an extension that cannot be read; -3 a sub-block that cannot be
// read; -5 no colour map; -6 a frame that leaves the screen.
int32_t DecodeGifImage(GifFileType *gif, uint8_t *d, int32_t step, int32_t p);

// WriteGifColor's colour quantiser, giflib's GifQuantizeBuffer unless a test
// put another in its place (not thread-safe; for tests only). Returns the
// one it replaced.
using GifQuantizer = int (*)(unsigned int width, unsigned int height, int *colorMapSize,
                             GifByteType *red, GifByteType *green, GifByteType *blue,
                             GifByteType *output, GifColorType *outputMap);
GifQuantizer SetGifQuantizerForTesting(GifQuantizer quantizer);

}  // namespace kovela
