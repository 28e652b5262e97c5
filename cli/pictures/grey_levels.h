// Bitmaps of 8-bit samples as FreeImage's own decoders make them: one channel
// is grey levels, which FreeImage keeps as an 8-bit bitmap whose palette is
// the 256 greys (FIC_MINISBLACK); three or four are BGR or BGRA.
#pragma once

#include <FreeImage.h>

namespace tovincli {

// Null when there is no memory for it.
FIBITMAP* AllocateGreyLevels(unsigned width, unsigned height);

// Grey levels for one channel, else a 24- or 32-bit bitmap; null when there
// is no memory for it.
FIBITMAP* AllocateEightBitChannels(unsigned width, unsigned height, unsigned channels);

}  // namespace tovincli
