// JBIG2 checks for tests: decoding through jbig2dec (its library and its
// command-line tool), a plain segment walker, 1-bit pages as bytes, and a
// capture of standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Pix;

namespace kovela::test {

// A 1-bit page, one byte per pixel: 1 black, 0 white.
struct Bilevel {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Bilevel &o) const {
        return width == o.width && height == o.height && pixels == o.pixels;
    }
};

Bilevel BilevelFromPix(Pix *pix);
// The first differing pixel as "x,y", or "" when equal; for messages.
std::string FirstDifference(const Bilevel &a, const Bilevel &b);

struct Jbig2Decoded {
    bool accepted = false;  // every jbig2_data_in call returned 0
    std::vector<Bilevel> pages;
    std::vector<std::string> messages;  // warnings and errors, with severity
};

// Decodes with the jbig2dec library: a file, or an embedded page stream
// (optionally with its global stream), which is completed as a PDF reader
// completes it. Every page that comes out is returned in order.
Jbig2Decoded DecodeJbig2Library(const std::vector<uint8_t> &data, bool embedded,
                                const std::vector<uint8_t> *globals = nullptr);

// Decodes with the jbig2dec tool in `dir` (PBM output). False when the tool
// fails; `log` receives what it printed.
bool DecodeJbig2Tool(const std::string &dir, const std::vector<uint8_t> &data, bool embedded,
                     const std::vector<uint8_t> *globals, std::vector<Bilevel> *pages,
                     std::string *log);

// The images of a file of one or more binary PBM (P4) images.
bool ReadPbmImages(const std::vector<uint8_t> &bytes, std::vector<Bilevel> *images);

struct Jbig2Segment {
    uint32_t number = 0;
    uint8_t type = 0;
    bool longPage = false;  // 4-byte page association
    uint8_t retain = 0;
    std::vector<uint32_t> referred;
    uint32_t page = 0;
    std::vector<uint8_t> data;
};

struct Jbig2Layout {
    bool hasFileHeader = false;
    uint8_t headerFlags = 0;
    uint32_t pageCount = 0;
    std::vector<Jbig2Segment> segments;
};

// Walks a sequential JBIG2 stream (with a file header when `file`); false
// when it does not end exactly after the last segment.
bool ParseJbig2Segments(const std::vector<uint8_t> &bytes, bool file, Jbig2Layout *layout);

uint32_t BigEndian32(const uint8_t *p);

// What `call` writes to standard error (file descriptor 2).
std::string CaptureStderr(const std::function<void()> &call);

}  // namespace kovela::test
