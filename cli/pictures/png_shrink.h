// PNG shrink-on-load: libpng hands out the picture a row at a time, and each
// row goes straight into a shrink (row_shrinker.h), so a 100 MP PNG never
// sits in memory whole.
#pragma once

#include <string>

#include "picture_types.h"
#include "reduction.h"
#include "row_decoder.h"

namespace tovincli {

// The PNG shrunk as RowShrinkFor(reduction) asks (a box of 1: as it is), in the
// bitmap FreeImage's whole decode would give: 8-bit grey levels for grey
// pictures, BGR, or BGRA where the file has alpha (an alpha channel, or
// transparency in its tRNS chunk), 16-bit RGB(A) as RGB16 or RGBA16, rows from
// the bottom; the file's gamma corrected to 2.2 as
// FreeImage corrects it, its ICC profile kept. Pictures this does not read
// exactly as FreeImage does are left to it, and so is any file libpng warns
// or errs about, so that FreeImage's words and salvage judge the damage as
// before: interlaced pictures (which need every row before the first is
// final), 16-bit grey levels (whose reading needs the whole picture) and
// 16-bit RGB with a tRNS chunk. Never fails: what it cannot read is FreeImage's
// to judge.
RowDecodeOutcome DecodePng(const PictureSource& source, const Reduction& reduction,
                           DecodedPixels& decoded, std::string& reason);

}  // namespace tovincli
