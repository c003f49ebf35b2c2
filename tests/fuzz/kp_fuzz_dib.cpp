// kp_LoadFromDIB: the input's first 1064 bytes are the header with its masks
// or palette (zero-filled when shorter), the rest the pixel data, in a block
// exactly as long as a host's would be: the stored rows the header claims,
// or for RLE data the header's image size, or the rest of the input when
// that is longer.
#include <algorithm>

#include "kp_fuzz.h"

namespace {

constexpr size_t kHeaderBytes = 40 + 256 * 4;

uint32_t Le32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kovela_fuzz::Setup();
    std::vector<uint8_t> header(data, data + (size < kHeaderBytes ? size : kHeaderBytes));
    header.resize(kHeaderBytes);
    header[0] = 40;  // the only header size accepted
    header[1] = header[2] = header[3] = 0;

    const int64_t w = static_cast<int32_t>(Le32(&header[4]));
    const int64_t h = static_cast<int32_t>(Le32(&header[8]));
    const uint64_t bitCount = uint64_t{header[14]} | (uint64_t{header[15]} << 8);
    const uint32_t compression = Le32(&header[16]);
    const uint64_t aw = static_cast<uint64_t>(w < 0 ? -w : w);
    const uint64_t ah = static_cast<uint64_t>(h < 0 ? -h : h);
    // Sides beyond the image budget fail before any pixel is read.
    if (aw * 4 * ah > kovela_fuzz::kImageBudget) return 0;
    // The depths that decode RLE; others read rows whatever the field says.
    const bool rle = (bitCount == 8 && compression == 1) || (bitCount == 4 && compression == 2);
    const uint64_t length = rle ? Le32(&header[20]) : ((bitCount * aw + 31) / 32) * 4 * ah;
    if (length > kovela_fuzz::kImageBudget) return 0;
    const size_t rest = size > kHeaderBytes ? size - kHeaderBytes : 0;
    // An exact block, so that a read past its end is caught.
    std::vector<uint8_t> bits(std::max<size_t>({rest, static_cast<size_t>(length), 1}));
    if (rest) std::memcpy(bits.data(), data + kHeaderBytes, rest);
    kovela_fuzz::Release(kp_LoadFromDIB(header.data(), bits.data()));
    return 0;
}
