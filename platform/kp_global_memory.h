// Global memory blocks (stand-in for GlobalAlloc, GlobalSize and GlobalFree):
// heap blocks that know their own size, kept in front of the block.
#pragma once

#include <cstdint>

namespace kovela::platform {

// A block of size bytes (zero-filled when asked), 16-byte aligned, or NULL.
void *GlobalBlockAlloc(uint64_t size, bool zeroFill);

// The size the block was made with; 0 for NULL.
uint64_t GlobalBlockSize(const void *block);

// Frees a block of GlobalBlockAlloc; NULL is ignored.
void GlobalBlockFree(void *block);

}  // namespace kovela::platform
