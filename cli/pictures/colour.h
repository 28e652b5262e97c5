// Colour: pictures are brought to sRGB through the ICC profile they carry, and
// results say they are sRGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture_types.h"
#include "rendering_intent.h"

namespace tovincli {

// Where the CMYK profile for CMYK pictures without one of their own is looked
// for (Ghostscript's default CMYK profile, Debian package libgs-common).
inline constexpr const char* kDefaultCmykProfilePath =
    "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// What converting a picture's colours did.
struct ColourOutcome {
    bool converted = false;  // the pixels were changed to sRGB through a profile
    std::string note;        // why a profile was left unused; empty when none was
};

// Converts the picture's pixels to sRGB in place, through the profile (empty:
// already sRGB, nothing to do) with the rendering intent asked for where the
// profile holds it, else the profile's own (perceptual when it names none it
// holds). Takes 24- and 32-bit RGB(A), palette and greyscale bitmaps, grey
// stored as RGB(A) (grey with alpha), 32-bit CMYK (FreeImage's FIC_CMYK, C M Y
// K in byte order, 0 for no ink), which becomes 24-bit RGB, and 16-bit samples
// (RGB16, RGBA16, 16-bit grey), converted at 16 bits so that no level is lost
// before they are brought to 8 bits; 16-bit grey becomes RGB16. A CMYK picture
// without a profile goes through the default CMYK profile. CMYK is converted
// with black-point compensation, as LittleCMS's jpgicc -b does. A profile that
// does not fit the pixels, or cannot be read, is ignored: the pixels are kept
// as they are (CMYK inks each taking their share of the light) and the
// outcome's note says why, for a warning. False with a reason only when a
// bitmap cannot be allocated. defaultCmykProfile: where the default CMYK
// profile is read from.
bool ConvertToSrgb(Bitmap& picture, const std::vector<uint8_t>& profile, RenderingIntent intent,
                   ColourOutcome& outcome, std::string& reason,
                   const char* defaultCmykProfile = kDefaultCmykProfilePath);

// Whether the picture has 16-bit samples that ConvertToSrgb converts as they are.
bool HasSixteenBitSamples(FIBITMAP* picture);

// Colours described by numbers rather than a profile (HEIF's and AVIF's
// "nclx"): chromaticities of the primaries and white point, and a transfer curve.
enum class TransferCurve { Srgb, Linear, Gamma22, Gamma28, AdobeRgb /* gamma 563/256 */ };
struct ColourDescription {
    double redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
    TransferCurve curve = TransferCurve::Srgb;
};

// The ICC profile for the description, as bytes ConvertToSrgb takes.
std::vector<uint8_t> ProfileFor(const ColourDescription& description);

// Adobe RGB (1998) as a profile: its primaries, D65 white and gamma 563/256,
// for pictures without a profile whose EXIF says Adobe RGB (ExifSaysAdobeRgb).
const std::vector<uint8_t>& AdobeRgbProfileBytes();

// LittleCMS's sRGB profile, as bytes to embed in results: the same bytes on
// every run (its creation date is fixed), so that identical runs give
// identical files.
const std::vector<uint8_t>& SrgbProfileBytes();

}  // namespace tovincli
