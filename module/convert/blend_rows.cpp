#include "convert/blend_rows.h"

#include <cstdlib>
#include <cstring>

#include "convert/blend_pixel.h"

namespace tovin {

void BlendIntoBaseRowScalar(uint8_t* dst, const uint8_t* src, size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) BlendIntoBasePixel(dst + 4 * k, src + 4 * k);
}

void BlendWrapOverRowScalar(uint8_t* dst, const uint8_t* src, size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) BlendWrapOverPixel(dst + 4 * k, src + 4 * k);
}

std::vector<BlendKernels> AvailableBlendKernels() {
    std::vector<BlendKernels> sets{kScalarKernels};
#ifdef TOVIN_X86_KERNELS
    // Needed when this runs before libgcc's own constructor has filled the CPU model.
    __builtin_cpu_init();
    sets.push_back(kSse2Kernels);  // part of every x86-64 processor
    // The checks include the operating system's support for the wider registers.
    if (__builtin_cpu_supports("avx2")) sets.push_back(kAvx2Kernels);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        sets.push_back(kAvx512Kernels);
    }
#endif
    return sets;
}

// The widest set by default: at the sizes the blends run at, a style's base
// (about 1 to 2 MP), AVX-512 was the fastest on an Intel Xeon and on an AMD
// EPYC (there 0.25 against AVX2's 0.32 ns per pixel at 1600 x 1200; it is the
// slower only on 24 MP bitmaps, a size no style's base has). docs/speed.md, "Blend kernels".
BlendKernels ChooseBlendKernels(const char* setting) {
    const std::vector<BlendKernels> sets = AvailableBlendKernels();
    if (setting == nullptr || *setting == '\0') return sets.back();
    for (const BlendKernels& set : sets) {
        if (std::strcmp(set.name, setting) == 0) return set;
    }
    return kScalarKernels;
}

const BlendKernels& ActiveBlendKernels() {
    static const BlendKernels active = ChooseBlendKernels(std::getenv("TOVIN_BLEND"));
    return active;
}

}  // namespace tovin
