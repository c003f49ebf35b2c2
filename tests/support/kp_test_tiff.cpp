#include "kp_test_tiff.h"

#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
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

// SHA-256 (FIPS 180-4).
class Sha256 {
public:
    void Update(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            block_[used_++] = p[i];
            if (used_ == 64) Compress();
        }
        length_ += n;
    }
    std::string Hex() {
        const uint64_t bits = length_ * 8;
        const uint8_t one = 0x80, zero = 0;
        Update(&one, 1);
        while (used_ != 56) Update(&zero, 1);
        for (int i = 7; i >= 0; --i) {
            const uint8_t b = uint8_t(bits >> (8 * i));
            Update(&b, 1);
        }
        std::string hex;
        char buf[9];
        for (uint32_t v : h_) {
            std::snprintf(buf, sizeof buf, "%08x", v);
            hex += buf;
        }
        return hex;
    }

private:
    static uint32_t Rot(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void Compress() {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(block_[4 * i]) << 24 | uint32_t(block_[4 * i + 1]) << 16 |
                   uint32_t(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rot(w[i - 15], 7) ^ Rot(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rot(w[i - 2], 17) ^ Rot(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                 h = h_[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                h + (Rot(e, 6) ^ Rot(e, 11) ^ Rot(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (Rot(a, 2) ^ Rot(a, 13) ^ Rot(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
        used_ = 0;
    }
    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[64] = {};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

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

ToolResult RunTool(const std::string &command) {
    ToolResult r;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::map<uint16_t, TiffDumpTag> TiffDumpTags(const std::string &path) {
    // Lines of the first directory: "Name (tag) TYPE (n) count<values>".
    std::map<uint16_t, TiffDumpTag> tags;
    const ToolResult r = RunTool("tiffdump '" + path + "' 2>/dev/null");
    size_t at = 0;
    bool inFirst = false;
    while (at < r.out.size()) {
        size_t eol = r.out.find('\n', at);
        if (eol == std::string::npos) eol = r.out.size();
        const std::string line = r.out.substr(at, eol - at);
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

PilImage PilRead(const std::string &path, const std::string &convert) {
    static const char *kScript =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.load()\n"
        "icc = im.info.get('icc_profile')\n"
        "head = '%s %d %d %d\\n' % (im.mode, im.size[0], im.size[1], -1 if icc is None else len(icc))\n"
        "sys.stdout.buffer.write(head.encode() + im.convert(sys.argv[2]).tobytes())\n";
    TempDir dir;
    WriteFileBytes(dir.File("read.py"),
                   Bytes(kScript, kScript + std::strlen(kScript)));
    const ToolResult r = RunTool("/usr/bin/python3 '" + dir.File("read.py") + "' '" + path + "' " +
                                 convert + " 2>/dev/null");
    PilImage im;
    const size_t eol = r.out.find('\n');
    if (r.status != 0 || eol == std::string::npos) return im;
    char mode[16] = {};
    long long icc = -1;
    if (std::sscanf(r.out.c_str(), "%15s %d %d %lld", mode, &im.w, &im.h, &icc) != 4) return im;
    im.ok = true;
    im.mode = mode;
    im.iccSize = icc;
    im.pixels.assign(r.out.begin() + eol + 1, r.out.end());
    return im;
}

Bytes PackedPixels(const KpImage *image) {
    Bytes out;
    if (!image) return out;
    const size_t row = size_t(image->w) * image->cns;
    out.reserve(row * image->h);
    for (int32_t y = 0; y < image->h; ++y) {
        const uint8_t *p = image->data + size_t(y) * image->step;
        out.insert(out.end(), p, p + row);
    }
    return out;
}

std::string Sha256Hex(const Bytes &bytes) {
    Sha256 h;
    h.Update(bytes.data(), bytes.size());
    return h.Hex();
}

}  // namespace kovela::test
