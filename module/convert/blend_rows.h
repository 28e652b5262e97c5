// Row kernels: apply one blend's pixel rule to `pixels` consecutive pixels.
// The scalar kernels are the reference; every faster kernel gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovin {

using BlendRowKernel = void (*)(uint8_t* dst, const uint8_t* src, size_t pixels);

struct BlendKernels {
    const char* name;
    BlendRowKernel intoBase;
    BlendRowKernel wrapOver;
};

void BlendIntoBaseRowScalar(uint8_t* dst, const uint8_t* src, size_t pixels);
void BlendWrapOverRowScalar(uint8_t* dst, const uint8_t* src, size_t pixels);

inline constexpr BlendKernels kScalarKernels{"scalar", BlendIntoBaseRowScalar,
                                             BlendWrapOverRowScalar};

// The kernels the blends use, chosen once per process.
const BlendKernels& ActiveBlendKernels();

}  // namespace tovin
