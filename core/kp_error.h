// Per-thread error state and the one way every failure is reported.
#pragma once

#include <cstdint>

#include "kovela.h"

namespace kovela {

constexpr int kMessageCapacity = 4096;

struct KpErrorContext {
    int32_t code = 0;
    int32_t mode = KP_ERRMODE_DEFAULT;
    KpErrorHandler handler = nullptr;
    void *userData = nullptr;
    char16_t message[kMessageCapacity] = {};
    const char16_t *file = nullptr;  // the reporter's literal, not a copy
    int32_t line = 0;
    char16_t unknownCodeText[256] = {};  // ErrorCodeText's text for unlisted codes
};

// The calling thread's state, made on first use.
KpErrorContext *GetErrorContext();

// The text of a status code; unlisted codes are formatted into the calling
// thread's own buffer.
const char16_t *ErrorCodeText(int32_t code);

int32_t GuiErrorHandler(int32_t status, const char16_t *routine, const char16_t *message,
                        const char16_t *file, int32_t line, void *userData);

// Records the failure in the calling thread's state and calls its handler
// unless the thread is silent; a non-zero handler result ends the process.
void Report(int32_t code, const char16_t *routine, const char16_t *message, const char16_t *file,
            int32_t line);

}  // namespace kovela

// KP_SOURCE_NAME, the reporting source file's base name as UTF-16, is
// defined per source by the build.
#ifdef KP_SOURCE_NAME
// Reports `code` from `routine` (a narrow literal) with the message literal
// wrapped in its double quotes, naming this source file and line.
#define KP_REPORT(code, routine, message) \
    ::kovela::Report((code), u"" routine, u"\"" message "\"", KP_SOURCE_NAME, __LINE__)
#endif
