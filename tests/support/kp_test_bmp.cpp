#include "kp_test_bmp.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "kp_test_support.h"

namespace kovela::test {
namespace {

void PutLe(Bytes &out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// SHA-256 (FIPS 180-4), enough for comparing pixel hashes with the manifests.
class Sha256 {
public:
    void Update(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            block_[fill_++] = p[i];
            if (fill_ == 64) {
                Compress();
                fill_ = 0;
            }
        }
        length_ += n;
    }
    std::string Hex() {
        const uint64_t bits = length_ * 8;
        const uint8_t one = 0x80, zero = 0;
        Update(&one, 1);
        while (fill_ != 56) Update(&zero, 1);
        for (int i = 7; i >= 0; --i) {
            const uint8_t b = static_cast<uint8_t>(bits >> (8 * i));
            Update(&b, 1);
        }
        char hex[65];
        for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h_[i]);
        return std::string(hex, 64);
    }

private:
    static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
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
            w[i] = (uint32_t{block_[4 * i]} << 24) | (uint32_t{block_[4 * i + 1]} << 16) |
                   (uint32_t{block_[4 * i + 2]} << 8) | block_[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                 h = h_[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                                k[i] + w[i];
            const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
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
    }

    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[64] = {};
    size_t fill_ = 0;
    uint64_t length_ = 0;
};

}  // namespace

Bytes BmpBuild::InfoAndPalette() const {
    Bytes out;
    if (headerSize == 12) {
        PutLe(out, 12, 4);
        PutLe(out, static_cast<uint16_t>(width), 2);
        PutLe(out, static_cast<uint16_t>(height), 2);
        PutLe(out, planes, 2);
        PutLe(out, bits, 2);
    } else {
        PutLe(out, headerSize, 4);
        PutLe(out, static_cast<uint32_t>(width), 4);
        PutLe(out, static_cast<uint32_t>(height), 4);
        PutLe(out, planes, 2);
        PutLe(out, bits, 2);
        PutLe(out, compression, 4);
        PutLe(out, sizeImage, 4);
        PutLe(out, static_cast<uint32_t>(xppm), 4);
        PutLe(out, static_cast<uint32_t>(yppm), 4);
        PutLe(out, clrUsed, 4);
        PutLe(out, 0, 4);
        // Headers below 40 bytes are written short, as a lying file would be.
        if (headerSize < 40) out.resize(headerSize);
        Bytes more = extra;
        if (headerSize > 40) more.resize(headerSize - 40, 0);
        out.insert(out.end(), more.begin(), more.end());
    }
    out.insert(out.end(), masks.begin(), masks.end());
    out.insert(out.end(), palette.begin(), palette.end());
    return out;
}

Bytes BmpBuild::Build() const {
    const Bytes info = InfoAndPalette();
    Bytes out;
    const int64_t offset = dataOffset >= 0 ? dataOffset
                                           : static_cast<int64_t>((fileHeader ? 14 : 0) + info.size());
    if (fileHeader) {
        out.push_back('B');
        out.push_back('M');
        PutLe(out, 14 + info.size() + pixels.size(), 4);
        PutLe(out, 0, 4);
        PutLe(out, static_cast<uint64_t>(offset), 4);
    }
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

Bytes PaletteBytes(const std::vector<std::vector<uint8_t>> &entries, int entryBytes) {
    Bytes out;
    for (const auto &e : entries) {
        out.insert(out.end(), e.begin(), e.begin() + 3);
        if (entryBytes == 4) out.push_back(0);
    }
    return out;
}

Bytes Le32Bytes(uint32_t v) {
    Bytes out;
    PutLe(out, v, 4);
    return out;
}

Bytes PaddedRows(const std::vector<Bytes> &rows) {
    Bytes out;
    for (const auto &r : rows) {
        out.insert(out.end(), r.begin(), r.end());
        out.resize((out.size() + 3) & ~size_t{3}, 0);
    }
    return out;
}

std::string Sha256Hex(const uint8_t *data, size_t size) {
    Sha256 s;
    s.Update(data, size);
    return s.Hex();
}

Bytes PixelBytes(const KpImage *image) {
    Bytes out;
    if (!image) return out;
    const size_t row = static_cast<size_t>(image->w) * image->cns;
    for (int32_t y = 0; y < image->h; ++y) {
        const uint8_t *p = image->data + static_cast<ptrdiff_t>(y) * image->step;
        out.insert(out.end(), p, p + row);
    }
    return out;
}

std::string PixelSha256(const KpImage *image) {
    const Bytes b = PixelBytes(image);
    return Sha256Hex(b.data(), b.size());
}

bool SameImage(const KpImage *a, const KpImage *b) {
    if (!a || !b || a->w != b->w || a->h != b->h || a->cns != b->cns) return false;
    return PixelBytes(a) == PixelBytes(b);
}

int RunCommand(const std::string &command, std::string *out) {
    FILE *p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PilImage DecodeWithPil(const std::string &path, const std::string &asMode) {
    PilImage result;
    const std::string raw = path + ".pil.raw";
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.load()\n"
        "mode = im.mode\n"
        "if sys.argv[3]: im = im.convert(sys.argv[3])\n"
        "open(sys.argv[2], 'wb').write(im.tobytes())\n"
        "dpi = im.info.get('dpi')\n"
        "print(mode, im.size[0], im.size[1], '%d,%d' % (round(dpi[0]), round(dpi[1])) if dpi else '-')\n";
    const std::string scriptPath = path + ".pil.py";
    WriteFileBytes(scriptPath, Bytes(script.begin(), script.end()));
    std::string out;
    const int rc = RunCommand("/usr/bin/python3 '" + scriptPath + "' '" + path + "' '" + raw +
                                  "' '" + asMode + "' 2>/dev/null",
                              &out);
    if (rc != 0) return result;
    std::istringstream fields(out);
    fields >> result.mode >> result.w >> result.h >> result.dpi;
    if (result.dpi == "-") result.dpi.clear();
    result.pixels = ReadFileBytes(raw);
    result.ok = true;
    return result;
}

}  // namespace kovela::test
