#include "orientation.h"

namespace tovincli {

namespace {

// FreeImage turns counter-clockwise for positive angles.
Bitmap Rotated(FIBITMAP* picture, double degrees) {
    Bitmap turned(FreeImage_Rotate(picture, degrees));
    if (!turned) {
        // Bit depths FreeImage cannot turn (4-bit palettes) go by 24 or 32 bits.
        Bitmap full(FreeImage_IsTransparent(picture) ? FreeImage_ConvertTo32Bits(picture)
                                                      : FreeImage_ConvertTo24Bits(picture));
        if (full) turned.reset(FreeImage_Rotate(full.get(), degrees));
    }
    return turned;
}

}  // namespace

Bitmap Upright(Bitmap picture, int orientation) {
    if (orientation < 2 || orientation > 8 || !picture) return picture;
    // A palette's transparency does not survive FreeImage's turns.
    if (orientation >= 3 && FreeImage_GetBPP(picture.get()) <= 8 &&
        FreeImage_IsTransparent(picture.get())) {
        picture.reset(FreeImage_ConvertTo32Bits(picture.get()));
        if (!picture) return nullptr;
    }
    switch (orientation) {
        case 2: FreeImage_FlipHorizontal(picture.get()); return picture;
        case 3: return Rotated(picture.get(), 180);
        case 4: FreeImage_FlipVertical(picture.get()); return picture;
        case 5: {  // transposed: turned clockwise, then mirrored left to right
            Bitmap turned = Rotated(picture.get(), 270);
            if (turned) FreeImage_FlipHorizontal(turned.get());
            return turned;
        }
        case 6: return Rotated(picture.get(), 270);
        case 7: {  // transversed: turned clockwise, then mirrored top to bottom
            Bitmap turned = Rotated(picture.get(), 270);
            if (turned) FreeImage_FlipVertical(turned.get());
            return turned;
        }
        default: return Rotated(picture.get(), 90);  // 8
    }
}

}  // namespace tovincli
