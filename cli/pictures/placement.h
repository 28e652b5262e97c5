// How a picture is placed into a style: the host settings of the ConvertJob,
// which shrink-on-load also needs to know how large the picture will be.
#pragma once

#include <FreeImage.h>

namespace tovincli {

struct Placement {
    bool fit = false;        // fill (cover) unless fit (contain)
    char alignH = 'C';       // L, C, R
    char alignV = 'M';       // T, M, B
    FREE_IMAGE_FILTER filter = FILTER_CATMULLROM;
};

}  // namespace tovincli
