/*
 * Allocates bitmaps of 8-bit samples. One channel gets a palette whose entry i is grey i, so each
 * byte is its own level; any other channel count gets channels × 8 bits per pixel.
 */
#include "grey_levels.h"

namespace tovincli {

FIBITMAP* AllocateGreyLevels(unsigned width, unsigned height) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 8);
    if (!bitmap) return nullptr;
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    for (unsigned i = 0; i < 256; ++i) {
        const BYTE level = static_cast<BYTE>(i);
        palette[i] = RGBQUAD{level, level, level, 0};
    }
    return bitmap;
}

FIBITMAP* AllocateEightBitChannels(unsigned width, unsigned height, unsigned channels) {
    if (channels == 1) return AllocateGreyLevels(width, height);
    return FreeImage_Allocate(width, height, channels * 8);
}

}  // namespace tovincli
