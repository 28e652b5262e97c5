// HEIC and AVIF pictures made for tests by libheif's own encoders.
#pragma once

#include <FreeImage.h>
#include <libheif/heif.h>

#include <cstdint>
#include <vector>

#include "test_support.h"

namespace tovintest {

// An EXIF block holding only this orientation.
std::vector<uint8_t> ExifWithOrientation(int orientation);

// The picture (24-bit) as HEIF by libheif's own encoder, at quality 95, which
// records the orientation as the container's rotation and mirroring; with the
// ICC profile given, or with colours by numbers ("nclx") for other primaries.
void WriteHeif(FIBITMAP* picture, heif_compression_format compression, int orientation,
               const fs::path& path, const std::vector<uint8_t>& profile = {},
               heif_color_primaries primaries = heif_color_primaries_unspecified);

// RGB or RGBA samples of `bits` bits (9 to 16; red, green, blue and with 4
// channels alpha for each pixel, rows from the top) as a HEIC of that depth by
// libheif's own encoder at quality 100, with the ICC profile given.
void WriteDeepHeic(const std::vector<uint16_t>& samples, unsigned width, unsigned height,
                   unsigned channels, int bits, const fs::path& path, const std::vector<uint8_t>& profile);

}  // namespace tovintest
