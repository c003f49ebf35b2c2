#include "kp_global_memory.h"

#include <cstdlib>
#include <cstring>

namespace kovela::platform {
namespace {

// The size sits in a 16-byte header so that the block keeps malloc's alignment.
constexpr size_t kHeader = 16;

}  // namespace

void *GlobalBlockAlloc(uint64_t size, bool zeroFill) {
    if (size > SIZE_MAX - kHeader) return nullptr;
    const size_t total = static_cast<size_t>(size) + kHeader;
    auto *base = static_cast<unsigned char *>(zeroFill ? std::calloc(1, total) : std::malloc(total));
    if (!base) return nullptr;
    std::memcpy(base, &size, sizeof size);
    return base + kHeader;
}

uint64_t GlobalBlockSize(const void *block) {
    if (!block) return 0;
    uint64_t size;
    std::memcpy(&size, static_cast<const unsigned char *>(block) - kHeader, sizeof size);
    return size;
}

void GlobalBlockFree(void *block) {
    if (block) std::free(static_cast<unsigned char *>(block) - kHeader);
}

}  // namespace kovela::platform
