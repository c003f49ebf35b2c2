// Any bytes through the probe: kp_LoadFromMem.
#include "kp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kovela_fuzz::Setup();
    kovela_fuzz::Release(kp_LoadFromMem(data, static_cast<int32_t>(size)));
    return 0;
}
