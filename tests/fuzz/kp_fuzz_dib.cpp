// kp_LoadFromDIB: the input's first 1064 bytes are the header with its masks
// or palette (zero-filled when shorter), the rest the pixel data, padded
// with zeros to the raster the header claims, as a host's block would be.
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

    // The largest image the header can describe: 4 bytes a pixel, rows
    // padded to 4 bytes.
    const int64_t w = static_cast<int32_t>(Le32(&header[4]));
    const int64_t h = static_cast<int32_t>(Le32(&header[8]));
    const uint64_t raster = ((static_cast<uint64_t>(w < 0 ? -w : w) * 4 + 3) & ~uint64_t{3}) *
                            static_cast<uint64_t>(h < 0 ? -h : h);
    if (raster > kovela_fuzz::kImageBudget) return 0;
    std::vector<uint8_t> bits;
    if (size > kHeaderBytes) bits.assign(data + kHeaderBytes, data + size);
    if (bits.size() < raster) bits.resize(static_cast<size_t>(raster));
    if (bits.empty()) bits.resize(1);
    kovela_fuzz::Release(kp_LoadFromDIB(header.data(), bits.data()));
    return 0;
}
