#include "kp_fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kovela::platform {

void FatalAppExit(const char *text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kovela::platform
