// The per-pixel rules of the two blends, as pure functions. Pixels are
// 4 bytes: blue, green, red, alpha, straight alpha.
#pragma once

#include <cstdint>

namespace tovin {

// Base blend, one colour byte: the picture moves the base towards its own value by
// sa * da / 65536. The arithmetic is signed, with an arithmetic shift, so the
// result rounds towards minus infinity.
constexpr uint8_t BaseBlendChannel(uint8_t s, uint8_t d, uint8_t sa, uint8_t da) {
    int32_t t = (int32_t{s} - int32_t{d}) * int32_t{sa};
    t = t * int32_t{da};
    t = t + int32_t{d} * 65536;
    return static_cast<uint8_t>(t >> 16);
}

// Wrap blend, one colour byte: each term is divided by 255 on its own.
constexpr uint8_t WrapBlendChannel(uint8_t d, uint8_t s, uint8_t a) {
    return static_cast<uint8_t>(uint32_t{d} * (255u - a) / 255u + uint32_t{s} * a / 255u);
}

// Wrap blend, the destination's alpha.
constexpr uint8_t WrapBlendAlpha(uint8_t da, uint8_t a) {
    return static_cast<uint8_t>(255u - (255u - da) * (255u - a) / 255u);
}

inline void BlendIntoBasePixel(uint8_t* d, const uint8_t* s) {
    const uint8_t sa = s[3];
    const uint8_t da = d[3];
    for (int n = 0; n < 3; ++n) d[n] = BaseBlendChannel(s[n], d[n], sa, da);
}

inline void BlendWrapOverPixel(uint8_t* d, const uint8_t* s) {
    const uint8_t a = s[3];
    for (int n = 0; n < 3; ++n) d[n] = WrapBlendChannel(d[n], s[n], a);
    d[3] = WrapBlendAlpha(d[3], a);
}

}  // namespace tovin
