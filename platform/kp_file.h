// Files by UTF-16 path (stand-in for _wfopen, _fstat and _fileno).
#pragma once

#include <cstdint>
#include <cstdio>

namespace kovela::platform {

// Opens the file at a UTF-16 path with a UTF-16 mode text ("rb", "wb",
// "w+b"). NULL when it cannot be opened: a missing file, a folder, or a path
// or mode that is not valid UTF-16 (such a text names no file).
FILE *OpenFile(const char16_t *path, const char16_t *mode);

// The size that the file's status reports; false when there is no status.
bool FileStatusSize(FILE *fp, int64_t *size);

}  // namespace kovela::platform
