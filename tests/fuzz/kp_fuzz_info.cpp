// Any bytes through the header query: kp_GetImageInfoFromStream.
#include "kp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kovela_fuzz::Setup();
    KpStreamDesc desc = kovela_fuzz::MemDesc(data, size);
    KpImageInfo info{};
    kp_GetImageInfoFromStream(&desc, &info, nullptr, 0);
    return 0;
}
