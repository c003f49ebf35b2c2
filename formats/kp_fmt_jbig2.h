// The JBIG2 filter: bilevel JBIG2 pages, from files or from embedded streams
// (segments without a file header, with an optional stream of global
// segments, as PDF holds them), read into 8-bit gray images; 8-bit gray
// images written as JBIG2 with generic-region or symbol coding, optionally
// as an embedded page stream beside a stream of global segments.
//
// The header comes from the page scanner without decoding; the pixels from
// jbig2dec. The writer binarises with Leptonica and encodes with our own
// encoder layer (kp_jbig2_encoder.h). No line mode in either direction.
#pragma once

#include "kp_fmt_filter.h"

namespace kovela {

class KpFmtJbig2 : public KpFmtFilterFactory {
public:
    KpFmtJbig2();
    KpFmtReader *NewReader(KpStreamBase *stream) override;
    KpFmtWriter *NewWriter(KpStreamBase *stream) override;
};

class KpFmtJbig2Reader : public KpFmtReader {
public:
    explicit KpFmtJbig2Reader(KpStreamBase *stream) : KpFmtReader(stream) {}

    // The first complete page numbered 1, from the scanner: cns 1, bpp 1,
    // n the file header's page count (0 unknown, 1 for embedded streams).
    // Reads the first KP_OPT_JBIG2_EMBEDDED.
    bool ReadHeader(const KpOption *options, int32_t count) override;
    // Decodes the stream from its start with jbig2dec: black 0, white 255,
    // one byte per pixel whatever `cns` says. Reads the last
    // KP_OPT_JBIG2_EMBEDDED and KP_OPT_JBIG2_GLOBALS. False, the buffer
    // untouched, when no page comes out or it is not the header's size.
    bool ReadData(uint8_t *data, int32_t step, int32_t cns, const KpOption *options,
                  int32_t count) override;
    void Close() override {}
};

class KpFmtJbig2Writer : public KpFmtWriter {
public:
    explicit KpFmtJbig2Writer(KpStreamBase *stream) : KpFmtWriter(stream) {}

    // A 1-channel image; gray values below the threshold become black. Reads
    // the last KP_OPT_THRESHOLD (188), KP_OPT_JBIG2_FLAGS (0),
    // KP_OPT_JBIG2_CLASS_THRESHOLD (0.85, held to 0.4..0.9) and
    // KP_OPT_JBIG2_PAGE_STREAM. The profile stream is not used. False also
    // when a stream takes fewer bytes than it is given.
    bool Write(const KpImage *image, KpStreamBase *icc, const KpOption *options,
               int32_t count) override;
    // Write with {KP_OPT_COMPRESSION, compression}, {KP_OPT_THRESHOLD,
    // threshold}; the compression is not read.
};

}  // namespace kovela
