// Shrink-on-load: decoding a picture at a fraction of its size when the module
// would scale it down below that fraction anyway. JPEG decoders drop DCT
// coefficients to give 1/2, 1/4 or 1/8 of the picture for a fraction of the
// work and memory; WebP's decoder scales while it decodes. The module then
// rescales the rest with the host's filter.
#pragma once

#include <FreeImage.h>

#include <optional>
#include <string>

#include "convert/geometry.h"
#include "options.h"

namespace tovincli {

// What the module will scale every picture of a batch to: its mode and the
// style's base size.
struct ShrinkTarget {
    tovin::FitMode mode = tovin::FitMode::Fill;
    tovin::Size base{0, 0};
};

// The target for a batch, or none when every pixel must be decoded (--exact)
// or the style's base size cannot be read from its header.
std::optional<ShrinkTarget> ShrinkTargetFor(const Placement& placement, bool exact,
                                            const std::string& basePath);

// The largest of 1, 2, 4 and 8 (up to largest) by which a picture of this
// upright size can be reduced, each side rounded up as the decoders round it,
// and still cover twice the size the module scales it to, in both directions,
// as computed from the whole picture and from the reduced one: the module then
// scales it down by at least two, which keeps the composite close to the whole
// picture's. 1 when no reduction covers it.
unsigned ChooseReduction(const ShrinkTarget& target, tovin::Size upright, unsigned largest = 8);

// The picture's sides divided by the reduction, rounded up.
tovin::Size ReducedSize(tovin::Size picture, unsigned reduction);

// EXIF orientations 5 to 8 turn the stored picture a quarter turn: its sides swap.
bool OrientationSwapsSides(unsigned orientation);

// FreeImage's JPEG load flags asking for the reduction: its size hint, the
// longer side of the reduced picture, from which it picks the same reduction.
int JpegReductionFlags(tovin::Size stored, unsigned reduction);

struct FileReduction {
    tovin::Size stored{0, 0};  // as the file stores it, before any turn
    unsigned reduction = 1;
};

// The reduction for the picture in the file, judged from its header: its size
// and EXIF orientation. 1 for formats whose decoder cannot reduce.
FileReduction ChooseFileReduction(const std::string& path, FREE_IMAGE_FORMAT format,
                                  const ShrinkTarget& target);

// Extra FreeImage load flags that decode the picture in the file reduced as far
// as target allows (JPEG); 0 for formats FreeImage reads only whole, and for
// pictures that need every pixel.
int ReducedLoadFlags(const std::string& path, FREE_IMAGE_FORMAT format, const ShrinkTarget& target);

}  // namespace tovincli
