// Where a style's two images live, how they are loaded, and their write times.
#pragma once

#include <string>

#include "host/boundary.h"

namespace tovin {

inline constexpr const char* kBaseFileName = "Base.png";
inline constexpr const char* kWrapFileName = "Wrap.png";

// StyleFolder, a separator, the name, a separator, the file name. Nothing is
// normalised: an empty folder or name gives separators side by side.
std::string StyleImagePath(const char* styleName, const char* fileName);

// The image as FreeImage loads it, its format taken from the content; null on any failure.
FIBITMAP* LoadStyleImage(const char* path);

}  // namespace tovin
