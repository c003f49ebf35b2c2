// JBIG2 arithmetic coding, encoder side: the MQ coder and the integer and
// symbol-ID coders built on it. Byte output goes to a ByteBuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kovela::jbig2 {

// A growable byte block from malloc, handed to the caller with Release. An
// allocation failure is sticky: later writes are dropped and Release gives
// NULL, so the encoders need no error path of their own.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { std::free(data_); }
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;

    bool failed() const { return failed_; }
    size_t size() const { return size_; }
    const uint8_t *data() const { return data_; }

    void Put(uint8_t b) {
        if (size_ == capacity_ && !Grow(1)) return;
        data_[size_++] = b;
    }
    void Put16(uint32_t v) {
        Put(static_cast<uint8_t>(v >> 8));
        Put(static_cast<uint8_t>(v));
    }
    void Put32(uint32_t v) {
        Put16(v >> 16);
        Put16(v & 0xFFFF);
    }
    void PutBytes(const uint8_t *bytes, size_t n);
    // Overwrites 4 bytes written earlier, big-endian.
    void Patch32(size_t at, uint32_t v);
    // Marks the buffer failed (for limits the format cannot express).
    void Fail() { failed_ = true; }

    // The malloc'd block (free it with std::free) and its length; NULL when
    // any allocation failed. The buffer is empty afterwards.
    uint8_t *Release(size_t *length);

private:
    bool Grow(size_t extra);

    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

// One adaptive context: probability state index (0..46) times 2, plus the
// current more probable symbol in bit 0. Zero is the initial state.
using MqContext = uint8_t;

struct MqState {
    uint16_t qe;        // probability estimate of the less probable symbol
    uint8_t nextMps;    // state after coding the more probable symbol
    uint8_t nextLps;    // state after coding the less probable symbol
    uint8_t switchMps;  // whether the less probable symbol swaps the two
};

// Table E.1.
inline constexpr MqState kMqStates[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// The MQ encoder of T.88 Annex E. One encoder codes one segment's data; its
// Flush ends the code stream with the FF AC marker, which the decoder looks
// for (without it jbig2dec warns; with trailing FF bytes dropped, as some
// JPEG 2000 coders do, jbig2dec decodes some streams wrongly).
class MqEncoder {
public:
    explicit MqEncoder(ByteBuffer &out) : out_(out) {}

    // Codes one decision (0 or 1) in context cx. Inline: the generic
    // region calls it for every pixel.
    void Encode(MqContext &cx, uint32_t bit) {
        const MqState &e = kMqStates[cx >> 1];
        const uint32_t mps = cx & 1u;
        const uint32_t qe = e.qe;
        a_ -= qe;
        if (bit == mps) {
            if (a_ & 0x8000) {
                c_ += qe;
                return;
            }
            // Conditional exchange: the larger subinterval codes the MPS.
            if (a_ < qe) {
                a_ = qe;
            } else {
                c_ += qe;
            }
            cx = static_cast<MqContext>(e.nextMps << 1 | mps);
        } else {
            if (a_ < qe) {
                c_ += qe;
            } else {
                a_ = qe;
            }
            cx = static_cast<MqContext>(e.nextLps << 1 | (mps ^ e.switchMps));
        }
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0) ByteOut();
        } while ((a_ & 0x8000) == 0);
    }
    void Flush();

private:
    void ByteOut();
    void Emit() {
        if (started_) out_.Put(static_cast<uint8_t>(b_));
        started_ = true;
    }

    ByteBuffer &out_;
    uint32_t a_ = 0x8000;
    uint32_t c_ = 0;
    int32_t ct_ = 12;
    uint32_t b_ = 0;  // byte not yet written, open to a carry
    // The first "pending byte" is the virtual byte before the stream, never
    // written; a carry cannot reach it because A starts at 0x8000.
    bool started_ = false;
};

// An integer coder of Annex A.2 (IADH, IADW, IAEX, IADT, IAFS, IADS, IAIT):
// 512 contexts addressed by the bits coded so far.
class IntegerCoder {
public:
    // |value| must not exceed 4435 + 0xFFFFFFFF.
    void Encode(MqEncoder &mq, int64_t value);
    // The out-of-band value: a negative zero.
    void EncodeOob(MqEncoder &mq);

private:
    void Bits(MqEncoder &mq, uint32_t &prev, uint32_t value, int32_t count);
    MqContext cx_[512] = {};
};

// The symbol-ID coder of Annex A.3: fixed-length IDs, most significant bit
// first, with 2^codeLength contexts.
class SymbolIdCoder {
public:
    explicit SymbolIdCoder(int32_t codeLength)
        : length_(codeLength), cx_(size_t{1} << codeLength) {}
    void Encode(MqEncoder &mq, uint32_t id);

private:
    int32_t length_;
    std::vector<MqContext> cx_;
};

// Bits of a symbol ID among n symbols: ceil(log2(n)), 0 for one symbol.
int32_t SymbolIdLength(uint32_t symbolCount);

}  // namespace kovela::jbig2
