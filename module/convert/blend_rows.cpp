#include "convert/blend_rows.h"

#include "convert/blend_pixel.h"

namespace tovin {

void BlendIntoBaseRowScalar(uint8_t* dst, const uint8_t* src, size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) BlendIntoBasePixel(dst + 4 * k, src + 4 * k);
}

void BlendWrapOverRowScalar(uint8_t* dst, const uint8_t* src, size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) BlendWrapOverPixel(dst + 4 * k, src + 4 * k);
}

const BlendKernels& ActiveBlendKernels() { return kScalarKernels; }

}  // namespace tovin
