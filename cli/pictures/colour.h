// Colour: pictures are brought to sRGB through the ICC profile they carry, and
// results say they are sRGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture_types.h"

namespace tovincli {

// Where the CMYK profile for CMYK pictures without one of their own is looked
// for (Ghostscript's default CMYK profile, Debian package libgs-common).
inline constexpr const char* kDefaultCmykProfilePath =
    "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Converts the picture's pixels to sRGB in place, through the profile (empty:
// already sRGB, nothing to do) with the profile's own rendering intent. Takes
// 24- and 32-bit RGB(A), palette and greyscale bitmaps and 32-bit CMYK
// (FreeImage's FIC_CMYK, C M Y K in byte order, 0 for no ink), which becomes
// 24-bit RGB; a CMYK picture without a profile goes through the default CMYK
// profile (defaultCmykProfile). A profile that does not fit the pixels, or
// cannot be read or used, is ignored: the pixels are kept as they are (CMYK
// inks each taking their share of the light) and `note` says why, for a
// warning. False with a reason only when a bitmap cannot be allocated.
bool ConvertToSrgb(Bitmap& picture, const std::vector<uint8_t>& profile, std::string& note,
                   std::string& reason, const char* defaultCmykProfile = kDefaultCmykProfilePath);

// Colours described by numbers rather than a profile (HEIF's and AVIF's
// "nclx"): chromaticities of the primaries and white point, and a transfer curve.
enum class TransferCurve { Srgb, Linear, Gamma22, Gamma28 };
struct ColourDescription {
    double redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
    TransferCurve curve = TransferCurve::Srgb;
};

// The ICC profile for the description, as bytes ConvertToSrgb takes.
std::vector<uint8_t> ProfileFor(const ColourDescription& description);

// LittleCMS's sRGB profile, as bytes to embed in results.
const std::vector<uint8_t>& SrgbProfileBytes();

}  // namespace tovincli
