#include "kp_test_tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "kp_test_support.h"

namespace kovela::test {
namespace {

uint16_t Get16(const Bytes &b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

uint32_t Get32(const Bytes &b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

void Put16(Bytes &b, size_t at, uint16_t v) {
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
}

void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// Offset of the first directory entry for tag, or 0.
size_t FindEntry(const Bytes &file, uint16_t tag) {
    if (file.size() < 8 || file[0] != 'I' || file[1] != 'I') return 0;
    const size_t ifd = Get32(file, 4);
    const uint16_t n = Get16(file, ifd);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12u * i;
        if (Get16(file, e) == tag) return e;
    }
    return 0;
}

void WritePage(TIFF *tif, const TiffPage &p) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    if (p.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (p.extraSample >= 0) {
        const uint16_t extra = uint16_t(p.extraSample);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!p.colormap.empty()) {
        const size_t n = p.colormap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n,
                     p.colormap.data() + 2 * n);
    }
    if (p.xres >= 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.xres);
    if (p.yres >= 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.yres);
    if (p.unit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.unit);

    const uint64_t row = TiffRowBytes(p);
    const uint32_t planes = p.planar == 2 ? p.spp : 1;
    if (p.data.size() < row * p.h * planes) throw std::runtime_error("MakeTiff: short data");
    if (p.tileW) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileW);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileH);
        const uint64_t bitsPerPixel = uint64_t(p.spp) * p.bps;
        if (bitsPerPixel % 8 || planes != 1) throw std::runtime_error("MakeTiff: tile layout");
        const uint64_t pixelBytes = bitsPerPixel / 8;
        const uint64_t tileRow = pixelBytes * p.tileW;
        Bytes tile(tileRow * p.tileH);
        for (uint32_t ty = 0; ty < p.h; ty += p.tileH)
            for (uint32_t tx = 0; tx < p.w; tx += p.tileW) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < p.tileH && ty + y < p.h; ++y)
                    for (uint32_t x = 0; x < p.tileW && tx + x < p.w; ++x)
                        std::memcpy(&tile[y * tileRow + x * pixelBytes],
                                    &p.data[(ty + y) * row + (tx + x) * pixelBytes], pixelBytes);
                if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                    throw std::runtime_error("MakeTiff: tile");
            }
    } else if (p.compression == COMPRESSION_JBIG) {
        // libtiff codes JBIG a strip at a time only: one strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.h);
        Bytes strip(p.data.begin(), p.data.begin() + row * p.h);
        if (TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) < 0)
            throw std::runtime_error("MakeTiff: strip");
    } else {
        if (p.rowsPerStrip) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
        Bytes buffer(row);
        for (uint32_t s = 0; s < planes; ++s)
            for (uint32_t y = 0; y < p.h; ++y) {
                std::memcpy(buffer.data(), &p.data[(s * p.h + y) * row], row);
                if (TIFFWriteScanline(tif, buffer.data(), y, uint16_t(s)) < 0)
                    throw std::runtime_error("MakeTiff: scanline");
            }
    }
}

}  // namespace

uint64_t TiffRowBytes(const TiffPage &page) {
    const uint64_t samples = page.planar == 2 ? 1 : page.spp;
    return (samples * page.bps * page.w + 7) / 8;
}

Bytes MakeTiff(const std::vector<TiffPage> &pages) {
    TempDir dir;
    const std::string path = dir.File("page.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("MakeTiff: open");
    for (const TiffPage &p : pages) {
        WritePage(tif, p);
        if (!TIFFWriteDirectory(tif)) throw std::runtime_error("MakeTiff: directory");
    }
    TIFFClose(tif);
    return ReadFileBytes(path);
}

Bytes MakeTiff(const TiffPage &page) { return MakeTiff(std::vector<TiffPage>{page}); }

Bytes MakeStripTiff(const TiffPage &p) {
    struct Entry {
        uint16_t tag, type;
        std::vector<uint32_t> values;
    };
    const uint64_t row = TiffRowBytes(p);
    const uint32_t planes = p.planar == 2 ? p.spp : 1;
    const uint32_t rps = p.rowsPerStrip ? p.rowsPerStrip : p.h;
    const uint32_t perPlane = (p.h + rps - 1) / rps;
    std::vector<uint32_t> counts, offsets;
    for (uint32_t s = 0; s < planes; ++s)
        for (uint32_t k = 0; k < perPlane; ++k)
            counts.push_back(uint32_t(row * std::min(rps, p.h - k * rps)));
    std::vector<Entry> entries = {
        {256, 4, {p.w}},
        {257, 4, {p.h}},
        {258, 3, std::vector<uint32_t>(p.spp, p.bps)},
        {259, 3, {1}},
        {262, 3, {p.photometric}},
        {273, 4, {}},
        {277, 3, {p.spp}},
        {278, 4, {rps}},
        {279, 4, counts},
        {284, 3, {p.planar}},
    };
    if (p.extraSample >= 0) entries.push_back({338, 3, {uint32_t(p.extraSample)}});
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    const size_t ifdBytes = 2 + 12 * entries.size() + 4;
    // Out-of-line values follow the directory, then the strips.
    size_t extra = 0;
    for (Entry &e : entries) {
        if (e.tag == 273) e.values.assign(counts.size(), 0);
        const size_t bytes = e.values.size() * (e.type == 3 ? 2 : 4);
        if (bytes > 4) extra += bytes;
    }
    const size_t dataAt = 8 + ifdBytes + extra;
    size_t at = dataAt;
    for (uint32_t c : counts) {
        offsets.push_back(uint32_t(at));
        at += c;
    }
    Bytes out(at, 0);
    out[0] = out[1] = 'I';
    Put16(out, 2, 42);
    Put32(out, 4, 8);
    Put16(out, 8, uint16_t(entries.size()));
    size_t valueAt = 8 + ifdBytes;
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry &e = entries[i];
        if (e.tag == 273) e.values = offsets;
        const size_t e0 = 10 + 12 * i, width = e.type == 3 ? 2 : 4;
        Put16(out, e0, e.tag);
        Put16(out, e0 + 2, e.type);
        Put32(out, e0 + 4, uint32_t(e.values.size()));
        size_t dst = e0 + 8;
        if (e.values.size() * width > 4) {
            Put32(out, e0 + 8, uint32_t(valueAt));
            dst = valueAt;
            valueAt += e.values.size() * width;
        }
        for (uint32_t v : e.values) {
            width == 2 ? Put16(out, dst, uint16_t(v)) : Put32(out, dst, v);
            dst += width;
        }
    }
    if (p.data.size() < at - dataAt) throw std::runtime_error("MakeStripTiff: short data");
    std::memcpy(&out[dataAt], p.data.data(), at - dataAt);
    return out;
}

bool PatchTiffTag(Bytes &file, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    const size_t e = FindEntry(file, tag);
    if (!e) return false;
    Put16(file, e + 2, type);
    Put32(file, e + 4, count);
    Put32(file, e + 8, value);
    return true;
}

uint32_t TiffTagValue(const Bytes &file, uint16_t tag) {
    const size_t e = FindEntry(file, tag);
    return e ? Get32(file, e + 8) : 0;
}

std::map<uint16_t, TiffDumpTag> TiffDumpTags(const std::string &path) {
    // Lines of the first directory: "Name (tag) TYPE (n) count<values>".
    std::map<uint16_t, TiffDumpTag> tags;
    std::string out;
    RunCommand("tiffdump " + ShellQuote(path), &out);
    size_t at = 0;
    bool inFirst = false;
    while (at < out.size()) {
        size_t eol = out.find('\n', at);
        if (eol == std::string::npos) eol = out.size();
        const std::string line = out.substr(at, eol - at);
        at = eol + 1;
        if (line.rfind("Directory ", 0) == 0) {
            if (inFirst) break;
            inFirst = true;
            continue;
        }
        const size_t open = line.find(" ("), close = line.find(") ");
        const size_t type = line.find(") ", close + 2);
        const size_t lt = line.find('<'), gt = line.rfind('>');
        if (!inFirst || open == std::string::npos || close == std::string::npos ||
            type == std::string::npos || lt == std::string::npos || gt == std::string::npos)
            continue;
        TiffDumpTag t;
        t.count = std::stoll(line.substr(type + 2, lt - type - 2));
        t.values = line.substr(lt + 1, gt - lt - 1);
        tags[uint16_t(std::stoul(line.substr(open + 2, close - open - 2)))] = t;
    }
    return tags;
}

TiffDumpTag TiffDump(const std::string &path, uint16_t tag) {
    const auto tags = TiffDumpTags(path);
    const auto it = tags.find(tag);
    return it == tags.end() ? TiffDumpTag{} : it->second;
}

TiffInspection InspectTiff(const std::string &dir, const Bytes &file) {
    const std::string path = dir + "/inspect.tif";
    WriteFileBytes(path, file);
    const auto tags = TiffDumpTags(path);
    auto tag = [&](uint16_t number) {
        const auto it = tags.find(number);
        return it == tags.end() ? TiffDumpTag{} : it->second;
    };
    auto number = [&](uint16_t t) {
        const TiffDumpTag d = tag(t);
        return d.count < 0 ? -1 : std::stoll(d.values);
    };
    TiffInspection w;
    w.compression = number(259);
    w.photometric = number(262);
    w.bits = number(258);
    w.samples = number(277);
    w.xres = tag(282);
    w.yres = tag(283);
    w.unit = tag(296);
    w.icc = tag(34675);
    w.extra = tag(338);
    w.rows = tag(278);
    // Bilevel pages keep Pillow's own mode "1" (as 0 and 255).
    w.pil = PilRead(dir, path, w.bits == 1 ? "" : w.samples == 3 ? "RGB" : "L");
    return w;
}

Bytes Thresholded(const KpImage *image, int32_t threshold) {
    Bytes out;
    for (int32_t y = 0; y < image->h; ++y)
        for (int32_t x = 0; x < image->w; ++x)
            out.push_back(image->data[size_t(y) * image->step + x] < threshold ? 0 : 255);
    return out;
}

double MeanAbsDifference(const Bytes &a, const Bytes &b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

Bytes TiffIccProfile(const Bytes &file) {
    TempDir dir;
    const std::string path = dir.File("icc.tif");
    WriteFileBytes(path, file);
    Bytes profile;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return profile;
    uint32_t count = 0;
    void *data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data)
        profile.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + count);
    TIFFClose(tif);
    return profile;
}

}  // namespace kovela::test
