// SSE2 row kernels, four pixels per step. SSE2 is part of every x86-64 processor.
//
// Both kernels split each 32-bit pixel into two 16-bit lanes per half: the even
// bytes (blue, red) and the odd bytes (green, alpha), so that every product of
// two bytes fits a 16-bit lane; the results, all in 0..255, are joined again.
#include "convert/blend_rows.h"

#ifdef TOVIN_X86_KERNELS

#include <emmintrin.h>

#include "convert/blend_pixel.h"

namespace tovin {

namespace {

struct Halves {
    __m128i even;  // blue, red of each pixel, one per 16-bit lane
    __m128i odd;   // green, alpha
};

inline Halves Split(__m128i pixels) {
    return {_mm_and_si128(pixels, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(pixels, 8)};
}

inline __m128i Join(Halves h) { return _mm_or_si128(h.even, _mm_slli_epi16(h.odd, 8)); }

// d + ⌊(s − d) · w / 65536⌋ in each 16-bit lane, with w taken as unsigned 0..65535.
// The signed multiply-high reads a w of 32768 or more as w − 65536, which makes
// the product smaller by (s − d) · 65536, so its high half comes out smaller by
// exactly (s − d): adding (s − d) back where w's top bit is set restores it.
inline __m128i MoveTowards(__m128i d, __m128i s, __m128i w) {
    const __m128i difference = _mm_sub_epi16(s, d);
    const __m128i high = _mm_mulhi_epi16(difference, w);
    const __m128i correction = _mm_and_si128(difference, _mm_srai_epi16(w, 15));
    return _mm_add_epi16(d, _mm_add_epi16(high, correction));
}

inline __m128i BlendIntoBase4(__m128i d, __m128i s) {
    // sa · da (at most 65025) in the low 16 bits of each pixel, 0 in the high 16.
    const __m128i weight = _mm_mullo_epi16(_mm_srli_epi32(s, 24), _mm_srli_epi32(d, 24));
    const Halves dh = Split(d);
    const Halves sh = Split(s);
    // The even half moves blue and red by the weight; the odd half moves green
    // and leaves alpha as it is (weight 0 in its lane).
    const __m128i evenWeight = _mm_or_si128(weight, _mm_slli_epi32(weight, 16));
    return Join({MoveTowards(dh.even, sh.even, evenWeight), MoveTowards(dh.odd, sh.odd, weight)});
}

inline __m128i DivideBy255(__m128i x) {
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(kDivideBy255Multiplier));
    return _mm_srli_epi16(_mm_mulhi_epu16(x, multiplier), kDivideBy255Shift - 16);
}

// ⌊d · (255 − a) / 255⌋ + ⌊s · a / 255⌋ in each 16-bit lane.
inline __m128i Over(__m128i d, __m128i s, __m128i a, __m128i inverseA) {
    return _mm_add_epi16(DivideBy255(_mm_mullo_epi16(d, inverseA)),
                         DivideBy255(_mm_mullo_epi16(s, a)));
}

inline __m128i BlendWrapOver4(__m128i d, __m128i s) {
    // The alpha lane runs through the colour rule as 255 − da with a source of 0,
    // which gives ⌊(255 − da) · (255 − a) / 255⌋; flipping it back gives the new alpha.
    const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i a = _mm_srli_epi32(s, 24);  // a in the blue and green lanes only
    const __m128i aBoth = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    const __m128i inverseA = _mm_sub_epi16(_mm_set1_epi16(255), aBoth);
    const Halves dh = Split(_mm_xor_si128(d, alphaBits));
    const Halves sh = Split(s);
    const __m128i joined = Join({Over(dh.even, sh.even, aBoth, inverseA),
                                 Over(dh.odd, sh.odd, a, inverseA)});
    return _mm_xor_si128(joined, alphaBits);
}

}  // namespace

void BlendIntoBaseRowSse2(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t k = 0;
    for (; k + 4 <= pixels; k += 4) {
        auto* d = reinterpret_cast<__m128i*>(dst + 4 * k);
        const auto* s = reinterpret_cast<const __m128i*>(src + 4 * k);
        _mm_storeu_si128(d, BlendIntoBase4(_mm_loadu_si128(d), _mm_loadu_si128(s)));
    }
    for (; k < pixels; ++k) BlendIntoBasePixel(dst + 4 * k, src + 4 * k);
}

void BlendWrapOverRowSse2(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t k = 0;
    for (; k + 4 <= pixels; k += 4) {
        auto* d = reinterpret_cast<__m128i*>(dst + 4 * k);
        const auto* s = reinterpret_cast<const __m128i*>(src + 4 * k);
        _mm_storeu_si128(d, BlendWrapOver4(_mm_loadu_si128(d), _mm_loadu_si128(s)));
    }
    for (; k < pixels; ++k) BlendWrapOverPixel(dst + 4 * k, src + 4 * k);
}

}  // namespace tovin

#endif  // TOVIN_X86_KERNELS
