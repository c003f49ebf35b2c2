// The JBIG2 reader on an embedded stream with global segments: the first
// two bytes (little-endian) give the length of the globals that follow, the
// rest is the page stream.
#include "kp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kovela_fuzz::Setup();
    if (size < 2) return 0;
    size_t globalsSize = data[0] | (size_t{data[1]} << 8);
    if (globalsSize > size - 2) globalsSize = size - 2;
    const std::vector<uint8_t> globals(data + 2, data + 2 + globalsSize);
    const std::vector<uint8_t> page(data + 2 + globalsSize, data + size);

    KpStreamDesc globalsDesc = kovela_fuzz::MemDesc(globals.data(), globals.size());
    KpOption options[2] = {};
    options[0].key = KP_OPT_JBIG2_EMBEDDED;
    options[0].value.i = 1;
    options[1].key = KP_OPT_JBIG2_GLOBALS;
    options[1].value.p = globalsSize ? &globalsDesc : nullptr;
    kovela_fuzz::Load(page, options, 2);
    return 0;
}
