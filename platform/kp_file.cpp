#include "kp_file.h"

#include <sys/stat.h>

#include <new>
#include <string>

#include "kp_wide_text.h"

namespace kovela::platform {

FILE *OpenFile(const char16_t *path, const char16_t *mode) {
    if (!path || !mode) return nullptr;
    try {
        std::string narrowPath, narrowMode;
        if (!Utf16ToUtf8(path, narrowPath) || !Utf16ToUtf8(mode, narrowMode)) return nullptr;
        if (narrowPath.empty()) return nullptr;
        FILE *fp = std::fopen(narrowPath.c_str(), narrowMode.c_str());
        if (!fp) return nullptr;
        // A folder opens for reading here but is no file, as on the original platform.
        struct stat st;
        if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fclose(fp);
            return nullptr;
        }
        return fp;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

bool FileStatusSize(FILE *fp, int64_t *size) {
    struct stat st;
    if (!fp || fstat(fileno(fp), &st) != 0) return false;
    *size = static_cast<int64_t>(st.st_size);
    return true;
}

}  // namespace kovela::platform
