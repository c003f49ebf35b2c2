#include "kp_message_box.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "kp_wide_text.h"

namespace kovela::platform {
namespace {
std::atomic<int> g_answer{0};
}

int MessageBox(const char16_t *text, const char16_t *title, unsigned /*flags*/) {
    const std::string t = Utf16ToUtf8Lossy(title);
    const std::string m = Utf16ToUtf8Lossy(text);
    std::fprintf(stderr, "%s\n%s", t.c_str(), m.c_str());
    if (m.empty() || m.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    const int answer = g_answer.load(std::memory_order_relaxed);
    return answer != 0 ? answer : kAnswerIgnore;
}

void SetMessageBoxAnswerForTesting(int answer) {
    g_answer.store(answer, std::memory_order_relaxed);
}

}  // namespace kovela::platform
