// TIFF shrink-on-load: libtiff hands out the picture a row at a time (a strip's
// rows one by one, or a row of tiles), and each row goes straight into a shrink
// (row_shrinker.h), so a 100 MP TIFF never sits in memory whole.
#pragma once

#include <string>

#include "picture_types.h"
#include "reduction.h"
#include "row_decoder.h"

namespace tovincli {

// The first picture of the TIFF shrunk as RowShrinkFor(reduction) asks (a box of 1: as it is),
// in the bitmap FreeImage's whole decode gives: 8-bit grey levels, BGR or BGRA,
// rows from the bottom, with the resolution FreeImage reads (300 dpi where the
// file states none) and the file's ICC profile. Only what this reads exactly as
// FreeImage does is read here: 8 bits per sample, unsigned, samples together
// (not in planes), RGB, RGB with one unassociated alpha, or grey levels with
// black at 0, in strips or tiles, stored top-left first, in any compression
// libtiff decodes but old-style JPEG. Everything else is left to FreeImage, and
// so is any file libtiff warns or errs about, so that FreeImage's words judge
// the damage as before; so are files in which FreeImage would also read a
// thumbnail picture, whose damage it would report, and files whose strips,
// tiles or rows would need more memory than a sound photo does.
// Never fails: what it cannot read is FreeImage's to judge.
RowDecodeOutcome DecodeTiff(const PictureSource& source, const Reduction& reduction,
                            DecodedPixels& decoded, std::string& reason);

}  // namespace tovincli
