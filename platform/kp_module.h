// Dynamic modules by UTF-16 path (stand-in for LoadLibraryW, GetProcAddress
// and FreeLibrary).
#pragma once

namespace kovela::platform {

// Loads the module with every symbol resolved now and kept local to it; NULL
// when it cannot be loaded or the path is not valid UTF-16.
void *OpenModule(const char16_t *path);

// The address of an exported symbol, or NULL.
void *ModuleSymbol(void *module, const char *name);

// Releases one load of the module.
void CloseModule(void *module);

}  // namespace kovela::platform
