// Ends the process at once when the library cannot go on.
#pragma once

namespace kovela::platform {

// The text goes to standard error, then the process aborts.
[[noreturn]] void FatalAppExit(const char *text);

}  // namespace kovela::platform
