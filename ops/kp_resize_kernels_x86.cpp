// Vector forms of the resize row kernels for x86-64 processors with AVX2.
#include "kp_resize_kernels.h"

namespace kovela::ops {
const ResizeKernels *const *CompiledVectorResizeKernelSets() {
    static const ResizeKernels *const none[1] = {nullptr};
    return none;
}
}  // namespace kovela::ops
