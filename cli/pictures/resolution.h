// Print resolution: how many of a picture's pixels make an inch on paper. A
// result states it wherever its format has room for it (JPEG's JFIF density,
// PNG's pHYs, TIFF's and BMP's header, and EXIF), so that a printer prints the
// style at its intended size.
#pragma once

#include <FreeImage.h>
#include <exiv2/exiv2.hpp>

namespace tovincli {

// Dots per metre across and down, FreeImage's unit; 0 when not stated.
struct Resolution {
    unsigned dotsPerMetreX = 0, dotsPerMetreY = 0;
    bool Stated() const { return dotsPerMetreX > 0 && dotsPerMetreY > 0; }
    bool operator==(const Resolution&) const = default;
};

// The same resolution across and down, from dots per inch (300 -> 11811).
Resolution ResolutionFromDpi(unsigned dotsPerInch);

// The picture's own resolution: what its decoder read from the file (JFIF
// density, pHYs, TIFF's tags...); where that is only 72 dpi, which FreeImage
// also gives a file that states none, or the decoder read none (HEIF, WebP),
// the resolution its EXIF states, if any. Turned with the picture: across and
// down swap for the EXIF orientations 5 to 8, which turn it a quarter.
Resolution PictureResolution(FIBITMAP* decoded, const Exiv2::ExifData& exif, int orientation);

// Sets the bitmap's resolution, which FreeImage's and our writers store; a
// resolution not stated leaves the bitmap's.
void SetBitmapResolution(FIBITMAP* bitmap, Resolution resolution);

// Sets the EXIF's XResolution, YResolution and ResolutionUnit to the
// resolution, in whole dots per inch as JFIF stores it; a resolution not
// stated leaves the EXIF as it is.
void SetExifResolution(Exiv2::ExifData& exif, Resolution resolution);

}  // namespace tovincli
