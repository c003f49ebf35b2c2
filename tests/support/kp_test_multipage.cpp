// Multi-page TIFF checks.
#include "kp_test_multipage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "kp_test_pixels.h"
#include "kp_test_support.h"

namespace kovela::test {

std::vector<TiffDumpDirectory> TiffDumpDirectories(const std::string &path) {
    // "Directory n: offset ..." opens a directory; then lines
    // "Name (tag) TYPE (n) count<values>".
    std::vector<TiffDumpDirectory> dirs;
    std::string out;
    RunCommand("tiffdump " + ShellQuote(path) + " 2>/dev/null", &out);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Directory ", 0) == 0) {
            dirs.emplace_back();
            continue;
        }
        if (dirs.empty()) continue;
        const size_t open = line.find(" ("), close = line.find(") ");
        if (open == std::string::npos || close == std::string::npos) continue;
        const size_t type = line.find(") ", close + 2);
        const size_t lt = line.find('<'), gt = line.rfind('>');
        if (type == std::string::npos || lt == std::string::npos || gt == std::string::npos ||
            lt < type)
            continue;
        TiffDumpTag t;
        t.count = std::stoll(line.substr(type + 2, lt - type - 2));
        t.values = line.substr(lt + 1, gt - lt - 1);
        // Tags tiffdump has no name for read "34908 (0x885c) LONG ...".
        const bool unnamed = line[0] >= '0' && line[0] <= '9';
        const std::string number =
            unnamed ? line.substr(0, open) : line.substr(open + 2, close - open - 2);
        dirs.back()[uint16_t(std::stoul(number))] = t;
    }
    return dirs;
}

std::string TagValues(const TiffDumpDirectory &dir, uint16_t tag) {
    const auto it = dir.find(tag);
    return it == dir.end() ? std::string() : it->second.values;
}

TiffInfoResult RunTiffInfo(const std::string &path) {
    TiffInfoResult r;
    const int status = RunCommand("tiffinfo " + ShellQuote(path), &r.log);
    size_t at = 0;
    while ((at = r.log.find("TIFF Directory at offset", at)) != std::string::npos) {
        ++r.directories;
        ++at;
    }
    // Beside its listing (indented lines and headings) tiffinfo shows
    // libtiff's messages, warnings marked as such.
    bool warnings = false, errors = false;
    std::istringstream lines(r.log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ' ' || line.rfind("===", 0) == 0 ||
            line.rfind("TIFF Directory at offset", 0) == 0)
            continue;
        (line.find("Warning") != std::string::npos ? warnings : errors) = true;
    }
    r.errorFree = status == 0 && !errors;
    r.clean = r.errorFree && !warnings;
    return r;
}

TiffCmpResult RunTiffCmp(const std::string &a, const std::string &b) {
    TiffCmpResult r;
    std::string out;
    r.status = RunCommand("tiffcmp " + ShellQuote(a) + " " + ShellQuote(b), &out);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Directory ", 0) == 0 || line.empty()) continue;
        r.differences.push_back(line);
    }
    return r;
}

PilFrames ReadPilFrames(const std::string &dir, const std::string &file,
                        const std::string &asMode) {
    static const char kScript[] =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "n = getattr(im, 'n_frames', 1)\n"
        "print(n)\n"
        "for i in range(n):\n"
        "    try:\n"
        "        im.seek(i); im.load()\n"
        "        f = im\n"
        "        if len(sys.argv) > 3: f = im.convert(sys.argv[3])\n"
        "        elif im.mode.startswith('I;16'): f = im.convert('I')\n"
        "        open('%s/frame_%d.raw' % (sys.argv[2], i), 'wb').write(f.tobytes())\n"
        "        print('ok', f.mode, f.size[0], f.size[1])\n"
        "    except Exception as e:\n"
        "        print('fail', type(e).__name__)\n";
    const std::string script = dir + "/pil_frames.py";
    {
        std::ofstream out(script, std::ios::binary);
        out << kScript;
    }
    PilFrames r;
    std::string command = std::string(kSystemPython) + " " + ShellQuote(script) + " " +
                          ShellQuote(file) + " " + ShellQuote(dir);
    if (!asMode.empty()) command += " " + ShellQuote(asMode);
    if (RunCommand(command + " 2>/dev/null", &r.log) != 0) return r;
    std::istringstream in(r.log);
    int n = 0;
    if (!(in >> n)) return r;
    r.opened = true;
    for (int i = 0; i < n; ++i) {
        PilFrame f;
        std::string status;
        in >> status;
        if (status == "ok") {
            in >> f.mode >> f.w >> f.h;
            f.ok = true;
            f.pixels = ReadFileBytes(dir + "/frame_" + std::to_string(i) + ".raw");
        } else {
            in >> f.mode;
        }
        r.frames.push_back(std::move(f));
    }
    return r;
}

bool WriteTiffFile(const std::string &path, const std::vector<TiffPageWriter> &pages) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    bool ok = true;
    for (const auto &page : pages) ok = ok && page(tif) && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

void SetPageLayout(TIFF *tif, const PageLayout &l) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    if (l.tileW) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tileW);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tileH);
    } else if (l.rowsPerStrip) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    }
}

std::vector<uint8_t> PatternBytes(uint64_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

bool WritePatternData(TIFF *tif, const PageLayout &l, uint32_t seed) {
    const uint16_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
    if (l.tileW) {
        const tmsize_t size = TIFFTileSize(tif);
        if (size <= 0) return false;
        uint32_t n = 0;
        for (uint16_t s = 0; s < planes; ++s)
            for (uint32_t row = 0; row < l.h; row += l.tileH)
                for (uint32_t col = 0; col < l.w; col += l.tileW) {
                    auto tile = PatternBytes(uint64_t(size), seed + n++);
                    if (TIFFWriteTile(tif, tile.data(), col, row, 0, s) < 0) return false;
                }
        return true;
    }
    const tmsize_t size = TIFFScanlineSize(tif);
    if (size <= 0) return false;
    uint32_t n = 0;
    for (uint16_t s = 0; s < planes; ++s)
        for (uint32_t row = 0; row < l.h; ++row) {
            auto line = PatternBytes(uint64_t(size), seed + n++);
            if (TIFFWriteScanline(tif, line.data(), row, s) < 0) return false;
        }
    return true;
}

TiffPageWriter PatternPage(const PageLayout &layout, uint32_t seed,
                           std::function<void(TIFF *)> tags) {
    return [layout, seed, tags](TIFF *tif) {
        SetPageLayout(tif, layout);
        if (tags) tags(tif);
        return WritePatternData(tif, layout, seed);
    };
}

namespace {

std::vector<std::string> g_tiffErrors, g_tiffWarnings;

std::string FormatTiffMessage(const char *module, const char *format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    return std::string(module ? module : "") + ": " + text;
}

void RecordTiffError(const char *module, const char *format, va_list args) {
    g_tiffErrors.push_back(FormatTiffMessage(module, format, args));
}

void RecordTiffWarning(const char *module, const char *format, va_list args) {
    g_tiffWarnings.push_back(FormatTiffMessage(module, format, args));
}

}  // namespace

TiffMessageRecorder::TiffMessageRecorder()
    : previousError_(TIFFSetErrorHandler(&RecordTiffError)),
      previousWarning_(TIFFSetWarningHandler(&RecordTiffWarning)) {
    g_tiffErrors.clear();
    g_tiffWarnings.clear();
}

TiffMessageRecorder::~TiffMessageRecorder() {
    TIFFSetErrorHandler(previousError_);
    TIFFSetWarningHandler(previousWarning_);
}

const std::vector<std::string> &TiffMessageRecorder::errors() const { return g_tiffErrors; }
const std::vector<std::string> &TiffMessageRecorder::warnings() const { return g_tiffWarnings; }

bool TiffMessageRecorder::SawError(const std::string &line) const {
    return std::find(g_tiffErrors.begin(), g_tiffErrors.end(), line) != g_tiffErrors.end();
}

}  // namespace kovela::test
