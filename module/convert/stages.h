// The two conversion stages, without the hand-on to the next module.
#pragma once

#include "host/boundary.h"

namespace tovin {

// Records the style that the "tovin" parameter names, from the cache or from disk.
void RecordStyle(ParameterSource* parameters, ConvertJob* job);

// Composes the picture into the recorded style, replacing *picture by the composite.
// Leaves *picture as received whenever nothing can be composed.
void ComposePicture(ConvertJob* job, FIBITMAP** picture);

}  // namespace tovin
