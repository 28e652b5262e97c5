/*
 * Converts print resolution between FreeImage's dots per metre, dots per inch and the EXIF's
 * rational tags. PictureResolution starts from the decoder's figures. It turns to the EXIF only
 * where those are missing or are FreeImage's 72 dpi default, then swaps the axes for a quarter
 * turn. SetBitmapResolution and SetExifResolution write a result back, and both do nothing for a
 * resolution that is not stated.
 */
#include "resolution.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tovincli {

namespace {

constexpr double kMetresPerInch = 0.0254;

// What FreeImage gives a bitmap whose file states no resolution: 72 dpi.
constexpr unsigned kFreeImageDefault = 2835;

// Rounds to the nearest dot per metre: 72 dpi is 72 / 0.0254 = 2834.6, which rounds to 2835, the
// value kFreeImageDefault holds.
unsigned DotsPerMetre(double dotsPerInch) {
    return static_cast<unsigned>(std::lround(dotsPerInch / kMetresPerInch));
}

// The EXIF's XResolution or YResolution in dots per metre; 0 when missing or
// not a positive number.
unsigned ExifDotsPerMetre(const Exiv2::ExifData& exif, const char* key, double metresPerUnit) {
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end() || found->count() == 0) return 0;
    const Exiv2::Rational value = found->toRational();
    // A zero denominator would divide by zero, and a zero or negative numerator states no usable
    // resolution.
    if (value.first <= 0 || value.second <= 0) return 0;
    // For example, 300/1 per inch gives 300 / 0.0254 = 11811, and 118/1 per centimetre gives 118 /
    // 0.01 = 11800.
    const double perMetre = static_cast<double>(value.first) / value.second / metresPerUnit;
    // The range keeps the cast to unsigned in bounds; anything under one dot per metre counts as
    // not stated.
    return perMetre >= 1 && perMetre < 1e9 ? static_cast<unsigned>(std::lround(perMetre)) : 0;
}

// What the EXIF states, with its unit (2 inches, the default; 3 centimetres;
// 1, no unit, states nothing printable).
Resolution ExifResolution(const Exiv2::ExifData& exif) {
    // A missing ResolutionUnit counts as inches.
    long unit = 2;
    if (const auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
        found != exif.end() && found->count() > 0)
        unit = found->toLong();
    // Any other unit, 1 included, gives the empty resolution, which Stated() rejects.
    if (unit != 2 && unit != 3) return {};
    const double metresPerUnit = unit == 2 ? kMetresPerInch : 0.01;
    return {ExifDotsPerMetre(exif, "Exif.Image.XResolution", metresPerUnit),
            ExifDotsPerMetre(exif, "Exif.Image.YResolution", metresPerUnit)};
}

}  // namespace

Resolution ResolutionFromDpi(unsigned dotsPerInch) {
    const unsigned perMetre = DotsPerMetre(dotsPerInch);
    return {perMetre, perMetre};
}

Resolution PictureResolution(FIBITMAP* decoded, const Exiv2::ExifData& exif, int orientation) {
    Resolution resolution{decoded ? FreeImage_GetDotsPerMeterX(decoded) : 0,
                          decoded ? FreeImage_GetDotsPerMeterY(decoded) : 0};
    // The decoder's figures count as the default only when both axes are exactly 2835; 2835 across
    // with 3000 down is kept as the file's own.
    const bool onlyTheDefault = !resolution.Stated() || (resolution.dotsPerMetreX == kFreeImageDefault &&
                                                         resolution.dotsPerMetreY == kFreeImageDefault);
    if (onlyTheDefault) {
        // The EXIF replaces the decoder's figures only if it states both axes.
        if (const Resolution stated = ExifResolution(exif); stated.Stated()) resolution = stated;
    }
    if (orientation >= 5 && orientation <= 8)
        std::swap(resolution.dotsPerMetreX, resolution.dotsPerMetreY);
    return resolution;
}

void SetBitmapResolution(FIBITMAP* bitmap, Resolution resolution) {
    if (!resolution.Stated()) return;
    FreeImage_SetDotsPerMeterX(bitmap, resolution.dotsPerMetreX);
    FreeImage_SetDotsPerMeterY(bitmap, resolution.dotsPerMetreY);
}

void SetExifResolution(Exiv2::ExifData& exif, Resolution resolution) {
    if (!resolution.Stated()) return;
    const auto dotsPerInch = [](unsigned perMetre) {
        // Rounded, with at least 1, so 11811 dots per metre gives 300 dpi and 10 dots per metre
        // (0.254 dpi) gives 1 rather than 0.
        const long whole = std::max(1L, std::lround(perMetre * kMetresPerInch));
        return Exiv2::URational(static_cast<uint32_t>(whole), 1);
    };
    exif["Exif.Image.XResolution"] = dotsPerInch(resolution.dotsPerMetreX);
    exif["Exif.Image.YResolution"] = dotsPerInch(resolution.dotsPerMetreY);
    // 2 marks inches, the unit the rationals above were computed in.
    exif["Exif.Image.ResolutionUnit"] = uint16_t{2};
}

}  // namespace tovincli
