// The TIFF reader on any bytes, its signature put in front when missing; the
// last byte also picks the page to read (-1 to 6).
#include "kp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kovela_fuzz::Setup();
    KpOption page{};
    page.key = KP_OPT_PAGE;
    page.value.i = size ? (data[size - 1] & 7) - 1 : 0;
    kovela_fuzz::Load(kovela_fuzz::Forced(data, size, &kovela::MakeKpFmtTiff, "II*\0"), &page, 1);
    return 0;
}
