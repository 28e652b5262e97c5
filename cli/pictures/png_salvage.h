// Reading what can be read of a damaged PNG file, which FreeImage refuses
// whole: the rows before the damage, with libpng's words for it.
#pragma once

#include <string>

#include "picture_types.h"

namespace tovincli {

// The picture's rows up to the first fault, the rest left transparent (or
// black without alpha), as a 24- or 32-bit bitmap; libpng's messages in
// decoded.messages. False with libpng's words when not one row can be read.
bool SalvagePng(int file, DecodedPixels& decoded, std::string& reason);

}  // namespace tovincli
