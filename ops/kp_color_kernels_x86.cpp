// Vector forms of the colour-conversion kernels for x86-64 processors.
#include "kp_color_kernels.h"

namespace kovela::ops {
const ColorKernels *const *CompiledVectorColorKernelSets() {
    static const ColorKernels *const none[1] = {nullptr};
    return none;
}
}  // namespace kovela::ops
