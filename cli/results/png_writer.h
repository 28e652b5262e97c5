// PNG results written with libpng directly. FreeImage's PNG writer lets libpng
// try every row filter on every row, which at zlib level 1 costs a third as
// much again as the compression; one fixed filter gives files of the same size
// in less time.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovincli {

// Whether WritePng takes this bitmap: 8 bits per channel RGB or RGBA.
bool WritesAsPng(FIBITMAP* picture);

// The picture as a PNG file in memory: RGB or RGBA, 8 bits per channel, the
// bitmap's resolution in a pHYs chunk as FreeImage writes it, compressed at
// this zlib level (0 to 9) with one row filter for every row. False with a
// reason when libpng fails.
bool WritePng(FIBITMAP* picture, int zlibLevel, std::vector<uint8_t>& bytes, std::string& reason);

}  // namespace tovincli
