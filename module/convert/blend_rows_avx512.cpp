// AVX-512 row kernels, sixteen pixels per step: the AVX2 kernels' arithmetic
// (see blend_rows_sse2.cpp for why it is exact) on 512-bit registers. With 512-bit
// instructions in flight only two ports take vector work, and only one of them
// shifts and multiplies, so these kernels move all they can to byte shuffles and
// use a mask register for the weight's correction. The 16-bit multiplies need
// AVX-512BW. Compiled by function attributes; AvailableBlendKernels offers them
// only where AVX-512F and AVX-512BW run.
#include "convert/blend_rows.h"

#ifdef TOVIN_X86_KERNELS

// GCC 12's AVX-512 shift intrinsics start from a deliberately undefined vector,
// which its own -Wmaybe-uninitialized then reports once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define TOVIN_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace tovin {

namespace {

// A shuffle index with its top bit set gives a zero byte; -128 keeps that bit
// after the pixel offsets that Pattern adds.
constexpr char kZero = -128;

// A byte-shuffle pattern: the four indices given for a pixel's bytes, repeated
// for each pixel of a 16-byte lane (shuffles stay within their lane).
TOVIN_AVX512 inline __m512i Pattern(char b0, char b1, char b2, char b3) {
    return _mm512_broadcast_i32x4(_mm_setr_epi8(b0, b1, b2, b3, b0 + 4, b1 + 4, b2 + 4, b3 + 4,
                                                 b0 + 8, b1 + 8, b2 + 8, b3 + 8, b0 + 12,
                                                 b1 + 12, b2 + 12, b3 + 12));
}

struct Halves {
    __m512i even;  // blue, red of each pixel, one per 16-bit lane
    __m512i odd;   // green, alpha
};

TOVIN_AVX512 inline Halves Split(__m512i pixels) {
    return {_mm512_and_si512(pixels, _mm512_set1_epi16(0x00FF)),
            _mm512_shuffle_epi8(pixels, Pattern(1, kZero, 3, kZero))};
}

TOVIN_AVX512 inline __m512i Join(Halves h) {
    return _mm512_or_si512(h.even, _mm512_shuffle_epi8(h.odd, Pattern(kZero, 0, kZero, 2)));
}

// d + ⌊(s − d) · w / 65536⌋ with w unsigned: the signed multiply-high, plus
// (s − d) where w's top bit is set.
TOVIN_AVX512 inline __m512i MoveTowards(__m512i d, __m512i s, __m512i w) {
    const __m512i difference = _mm512_sub_epi16(s, d);
    const __m512i high = _mm512_mulhi_epi16(difference, w);
    const __mmask32 topBitSet = _mm512_movepi16_mask(w);
    return _mm512_add_epi16(d, _mm512_mask_add_epi16(high, topBitSet, high, difference));
}

TOVIN_AVX512 inline __m512i BlendIntoBase16(__m512i d, __m512i s) {
    const Halves dh = Split(d);
    const Halves sh = Split(s);
    // sa · da lands in the alpha lanes of the odd halves' product.
    const __m512i product = _mm512_mullo_epi16(sh.odd, dh.odd);
    const __m512i evenWeight = _mm512_shuffle_epi8(product, Pattern(2, 3, 2, 3));
    const __m512i oddWeight = _mm512_shuffle_epi8(product, Pattern(2, 3, kZero, kZero));
    return Join({MoveTowards(dh.even, sh.even, evenWeight), MoveTowards(dh.odd, sh.odd, oddWeight)});
}

TOVIN_AVX512 inline __m512i DivideBy255(__m512i x) {
    const __m512i multiplier = _mm512_set1_epi16(static_cast<short>(kDivideBy255Multiplier));
    return _mm512_srli_epi16(_mm512_mulhi_epu16(x, multiplier), kDivideBy255Shift - 16);
}

// ⌊d · (255 − a) / 255⌋ + ⌊s · a / 255⌋ in each 16-bit lane.
TOVIN_AVX512 inline __m512i Over(__m512i d, __m512i s, __m512i a, __m512i inverseA) {
    return _mm512_add_epi16(DivideBy255(_mm512_mullo_epi16(d, inverseA)),
                            DivideBy255(_mm512_mullo_epi16(s, a)));
}

TOVIN_AVX512 inline __m512i BlendWrapOver16(__m512i d, __m512i s) {
    // As in the SSE2 kernel, the alpha lane runs through the colour rule as 255 − da
    // with a source byte of 0, and is flipped back afterwards.
    const __m512i alphaBits = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    const __m512i a = _mm512_shuffle_epi8(s, Pattern(3, kZero, 3, kZero));
    const __m512i inverseA = _mm512_sub_epi16(_mm512_set1_epi16(255), a);
    const Halves dh = Split(_mm512_xor_si512(d, alphaBits));
    const __m512i sourceEven = _mm512_and_si512(s, _mm512_set1_epi16(0x00FF));
    const __m512i sourceGreen = _mm512_shuffle_epi8(s, Pattern(1, kZero, kZero, kZero));
    const __m512i joined = Join({Over(dh.even, sourceEven, a, inverseA),
                                 Over(dh.odd, sourceGreen, a, inverseA)});
    return _mm512_xor_si512(joined, alphaBits);
}

using Step16 = __m512i (*)(__m512i, __m512i);

// Whole steps, then the tail with masked loads and stores, which neither read
// nor write past the row's end.
template <Step16 step>
TOVIN_AVX512 inline void BlendRow(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t k = 0;
    for (; k + 16 <= pixels; k += 16) {
        uint8_t* d = dst + 4 * k;
        const uint8_t* s = src + 4 * k;
        _mm512_storeu_si512(d, step(_mm512_loadu_si512(d), _mm512_loadu_si512(s)));
    }
    if (k == pixels) return;
    const auto mask = static_cast<__mmask16>((1u << (pixels - k)) - 1);
    uint8_t* d = dst + 4 * k;
    const uint8_t* s = src + 4 * k;
    _mm512_mask_storeu_epi32(
        d, mask, step(_mm512_maskz_loadu_epi32(mask, d), _mm512_maskz_loadu_epi32(mask, s)));
}

}  // namespace

TOVIN_AVX512 void BlendIntoBaseRowAvx512(uint8_t* dst, const uint8_t* src, size_t pixels) {
    BlendRow<BlendIntoBase16>(dst, src, pixels);
}

TOVIN_AVX512 void BlendWrapOverRowAvx512(uint8_t* dst, const uint8_t* src, size_t pixels) {
    BlendRow<BlendWrapOver16>(dst, src, pixels);
}

}  // namespace tovin

#endif  // TOVIN_X86_KERNELS
