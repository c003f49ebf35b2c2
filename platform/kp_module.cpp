#include "kp_module.h"

#include <dlfcn.h>

#include <new>
#include <string>

#include "kp_wide_text.h"

namespace kovela::platform {

void *OpenModule(const char16_t *path) {
    if (!path) return nullptr;
    try {
        std::string narrow;
        if (!Utf16ToUtf8(path, narrow) || narrow.empty()) return nullptr;
        return dlopen(narrow.c_str(), RTLD_NOW | RTLD_LOCAL);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *ModuleSymbol(void *module, const char *name) {
    return module && name ? dlsym(module, name) : nullptr;
}

void CloseModule(void *module) {
    if (module) dlclose(module);
}

}  // namespace kovela::platform
