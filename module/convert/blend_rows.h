// Row kernels: apply one blend's pixel rule to `pixels` consecutive pixels.
// The scalar kernels are the reference; every faster kernel gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

#if defined(__x86_64__) || defined(_M_X64)
#define TOVIN_X86_KERNELS 1
// Vector kernels, each compiled for its instruction set by function attributes:
// call them only where the processor has that set (AvailableBlendKernels).
void BlendIntoBaseRowSse2(uint8_t* dst, const uint8_t* src, size_t pixels);
void BlendWrapOverRowSse2(uint8_t* dst, const uint8_t* src, size_t pixels);
void BlendIntoBaseRowAvx2(uint8_t* dst, const uint8_t* src, size_t pixels);
void BlendWrapOverRowAvx2(uint8_t* dst, const uint8_t* src, size_t pixels);
void BlendIntoBaseRowAvx512(uint8_t* dst, const uint8_t* src, size_t pixels);
void BlendWrapOverRowAvx512(uint8_t* dst, const uint8_t* src, size_t pixels);

inline constexpr BlendKernels kSse2Kernels{"sse2", BlendIntoBaseRowSse2, BlendWrapOverRowSse2};
inline constexpr BlendKernels kAvx2Kernels{"avx2", BlendIntoBaseRowAvx2, BlendWrapOverRowAvx2};
inline constexpr BlendKernels kAvx512Kernels{"avx512", BlendIntoBaseRowAvx512,
                                             BlendWrapOverRowAvx512};
#endif

// ⌊x / 255⌋ for every x in 0..65535 as a multiply and a shift: the vector kernels
// take the high half of x * 0x8081 (a 16-bit multiply-high) and shift it right by 7.
inline constexpr uint32_t kDivideBy255Multiplier = 0x8081;
inline constexpr int kDivideBy255Shift = 23;
constexpr uint32_t DivideBy255(uint32_t x) {
    return (x * kDivideBy255Multiplier) >> kDivideBy255Shift;
}

// The kernel sets this processor can run: scalar first, then the wider ones,
// narrowest to widest.
std::vector<BlendKernels> AvailableBlendKernels();

// The set named by `setting` (the value of TOVIN_BLEND): null or empty picks the
// widest available set; a name from AvailableBlendKernels picks that set; any
// other value (a set this processor lacks, a misspelling) picks the scalar one.
BlendKernels ChooseBlendKernels(const char* setting);

// The kernels the blends use, chosen once per process from TOVIN_BLEND.
const BlendKernels& ActiveBlendKernels();

}  // namespace tovin
