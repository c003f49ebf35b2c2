// The message box of the default error handler. There is no desktop here:
// the title and the text go to standard error and the answer is Ignore, so a
// host without a handler of its own sees the failure and goes on.
#pragma once

namespace kovela::platform {

enum MessageBoxAnswer { kAnswerAbort = 3, kAnswerRetry = 4, kAnswerIgnore = 5 };

enum : unsigned {
    kMbAbortRetryIgnore = 0x00000002u,
    kMbIconError = 0x00000010u,
    kMbSystemModal = 0x00001000u,
};

int MessageBox(const char16_t *text, const char16_t *title, unsigned flags);

// Test seam: the answer MessageBox gives from now on; 0 restores Ignore.
void SetMessageBoxAnswerForTesting(int answer);

}  // namespace kovela::platform
