// UTF-16 text helpers: length, a bounded formatter, conversion to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovela::platform {

size_t WideLength(const char16_t *text);

// A bounded printf over UTF-16 with the conversions the library uses:
// %s (const char16_t *; NULL prints "(null)"), %d (int32_t), %x (uint32_t,
// lower case) and %%. Writes at most capacity - 1 characters and a
// terminator (nothing at all when capacity is 0) and returns the length of
// the whole formatted text, like snprintf.
size_t FormatWide(char16_t *out, size_t capacity, const char16_t *format, ...);

// UTF-16 to UTF-8; false when the text holds an unpaired surrogate.
bool Utf16ToUtf8(const char16_t *text, std::string &out);
// The same with U+FFFD in place of unpaired surrogates (for messages).
std::string Utf16ToUtf8Lossy(const char16_t *text);

}  // namespace kovela::platform
