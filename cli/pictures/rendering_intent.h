// Which rendering intent a picture's colour profile is used with (--intent).
#pragma once

namespace tovincli {

// The values of the four are the ICC's (and LittleCMS's INTENT_* numbers).
enum class RenderingIntent : int {
    FromProfile = -1,  // the intent the profile's header names (perceptual when it cannot serve it)
    Perceptual = 0,
    RelativeColorimetric = 1,
    Saturation = 2,
    AbsoluteColorimetric = 3,
};

}  // namespace tovincli
