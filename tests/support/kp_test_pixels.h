// Pixel checks shared by the format tests: the reference pixel hash of the
// test corpus, tab-separated expectation tables, and independent tools run
// in a scratch folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kovela.h"

namespace kovela::test {

// Lowercase hex SHA-256 of a byte string.
std::string Sha256Hex(const void *data, size_t size);

// The corpus' reference hash of an image: h rows top first, each w * cns
// bytes without the row padding.
std::string PixelHash(const KpImage *image);

// The image's pixels as one packed byte string (rows without padding).
std::vector<uint8_t> PackedPixels(const KpImage *image);

// An image's pixels as RGB tools take and give them (Pillow, libjpeg):
// gray as is, colour as R,G,B (alpha dropped).
std::vector<uint8_t> RgbOrder(const KpImage *image);

// Whether two images hold the same w, h, cns and pixels (padding aside).
bool SameImage(const KpImage *a, const KpImage *b);

// The rows of a tab-separated table; empty lines and lines starting with '#'
// are skipped.
std::vector<std::vector<std::string>> ReadTable(const std::string &path);

// Debian's interpreter, the one that imports Debian's Pillow.
constexpr const char *kSystemPython = "/usr/bin/python3";

// Runs a shell command with standard output and error captured into
// *output (when set); returns its exit status, -1 when it did not exit.
int RunCommand(const std::string &command, std::string *output = nullptr);

// Single-quoted for the shell.
std::string ShellQuote(const std::string &text);

// A file as Pillow decodes it.
struct PilImage {
    bool ok = false;
    std::string mode;  // the file's own: "1", "L", "RGB", "RGBA", "I", ...
    int w = 0, h = 0;
    long xPerMetre = -1, yPerMetre = -1;  // from the file's dpi; -1 when it gives none
    std::string dpi;                      // the dpi rounded, "x,y"; empty when none
    std::vector<uint8_t> pixels;          // Pillow's bytes (see PilRead)
    std::string log;                      // what the interpreter printed
};

// Decodes file with Debian's Pillow; scratch files go into dir. The pixels
// are converted to asMode ("L", "RGB", "RGBA", ...) when it is given;
// otherwise they keep the file's mode, mode "1" as 0 and 255.
PilImage PilRead(const std::string &dir, const std::string &file, const std::string &asMode = "");

}  // namespace kovela::test
