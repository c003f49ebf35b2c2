#include "kp_test_gif.h"

#include <algorithm>
#include <stdexcept>

namespace kovela::test {
namespace {

void PutWord(Bytes &b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// The size field of a map of n entries: n = 2^(field + 1).
uint8_t MapSizeField(size_t n) {
    uint8_t field = 0;
    while ((size_t{2} << field) < n) ++field;
    if ((size_t{2} << field) != n || field > 7) throw std::invalid_argument("map size");
    return field;
}

void PutMap(Bytes &b, const GifMap &map) {
    for (const Rgb &c : map) b.insert(b.end(), c.begin(), c.end());
}

class BitWriter {
public:
    void Put(uint32_t code, int bits) {
        acc_ |= code << fill_;
        fill_ += bits;
        while (fill_ >= 8) {
            out.push_back(static_cast<uint8_t>(acc_ & 0xFF));
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    void Flush() {
        if (fill_ > 0) out.push_back(static_cast<uint8_t>(acc_ & 0xFF));
        acc_ = 0;
        fill_ = 0;
    }
    Bytes out;

private:
    uint32_t acc_ = 0;
    int fill_ = 0;
};

}  // namespace

Bytes LzwLiterals(const Bytes &indices, int minCodeSize) {
    const uint32_t clear = 1u << minCodeSize, end = clear + 1;
    const int bits = minCodeSize + 1;
    // After a clear code a decoder adds one table entry per code after the
    // first, and widens its codes once the next entry would need another bit.
    const size_t perClear = clear - 2;
    BitWriter w;
    size_t run = perClear;
    for (uint8_t i : indices) {
        if (run == perClear) {
            w.Put(clear, bits);
            run = 0;
        }
        w.Put(i, bits);
        ++run;
    }
    if (indices.empty()) w.Put(clear, bits);
    w.Put(end, bits);
    w.Flush();
    return w.out;
}

Bytes SubBlocks(const Bytes &data) {
    Bytes b;
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), data.begin() + static_cast<ptrdiff_t>(at),
                 data.begin() + static_cast<ptrdiff_t>(at + n));
    }
    b.push_back(0);
    return b;
}

GifBuild::GifBuild(int w, int h, const GifMap &global, const std::string &version) {
    bytes.assign(version.begin(), version.end());
    PutWord(bytes, w);
    PutWord(bytes, h);
    bytes.push_back(global.empty() ? 0x70
                                   : static_cast<uint8_t>(0xF0 | MapSizeField(global.size())));
    bytes.push_back(0);  // background
    bytes.push_back(0);  // aspect
    PutMap(bytes, global);
}

GifBuild &GifBuild::Control(uint8_t flags, uint8_t transparent, int length) {
    Bytes block = {flags, 0, 0, transparent};
    block.resize(static_cast<size_t>(length), 0);
    bytes.push_back(0x21);
    bytes.push_back(0xF9);
    bytes.push_back(static_cast<uint8_t>(length));
    bytes.insert(bytes.end(), block.begin(), block.end());
    if (length > 0) bytes.push_back(0);
    return *this;
}

GifBuild &GifBuild::Extension(uint8_t code, const std::vector<Bytes> &blocks) {
    bytes.push_back(0x21);
    bytes.push_back(code);
    for (const Bytes &b : blocks) {
        bytes.push_back(static_cast<uint8_t>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    bytes.push_back(0);
    return *this;
}

GifBuild &GifBuild::ImageRaw(int left, int top, int w, int h, const Bytes &data,
                             const GifMap &local) {
    bytes.push_back(0x2C);
    PutWord(bytes, left);
    PutWord(bytes, top);
    PutWord(bytes, w);
    PutWord(bytes, h);
    bytes.push_back(local.empty() ? 0 : static_cast<uint8_t>(0x80 | MapSizeField(local.size())));
    PutMap(bytes, local);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

GifBuild &GifBuild::Image(int left, int top, int w, int h, const Bytes &indices, bool interlaced,
                          const GifMap &local, int minCodeSize) {
    Bytes stored;
    if (interlaced) {
        for (int y : InterlacedRowOrder(h))
            stored.insert(stored.end(), indices.begin() + static_cast<ptrdiff_t>(y) * w,
                          indices.begin() + static_cast<ptrdiff_t>(y + 1) * w);
    } else {
        stored = indices;
    }
    Bytes data = {static_cast<uint8_t>(minCodeSize)};
    const Bytes lzw = SubBlocks(LzwLiterals(stored, minCodeSize));
    data.insert(data.end(), lzw.begin(), lzw.end());
    ImageRaw(left, top, w, h, data, local);
    if (interlaced) bytes[bytes.size() - data.size() - 3 * local.size() - 1] |= 0x40;
    return *this;
}

GifBuild &GifBuild::Raw(const Bytes &b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

GifBuild &GifBuild::Trailer() {
    bytes.push_back(0x3B);
    return *this;
}

std::vector<int> InterlacedRowOrder(int h) {
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    std::vector<int> order;
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < h; y += step[pass]) order.push_back(y);
    return order;
}

}  // namespace kovela::test
