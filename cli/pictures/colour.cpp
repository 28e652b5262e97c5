/*
 * Converts a decoded picture's pixels to sRGB with LittleCMS, from its embedded ICC profile or,
 * for CMYK pictures without one, from a default CMYK profile file. ConvertToSrgb opens the
 * profile, leaves pictures whose profile already describes sRGB untouched, and dispatches by pixel
 * layout: 16-bit samples, 32-bit CMYK, palettes of 8 bits or fewer, or 24/32-bit channels. Each
 * path reports through ColourOutcome: converted when the pixels went through a transform, or a
 * note saying why not; a false return with a reason is kept for failed allocations. The file also
 * builds profiles to embed in output: sRGB with a fixed creation date, and RGB profiles from
 * primaries, white point and curve.
 */
#include "colour.h"

#include <lcms2.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

namespace tovincli {

namespace {

// LittleCMS handles are void pointers, so profiles and transforms are held as unique_ptr<void>
// with deleters calling its close and delete functions.
struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

std::vector<uint8_t> ReadFileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which OpenProfile turns into null.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Profile OpenProfile(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return nullptr;
    return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// The intent asked for when the profile holds it; else the one the profile
// names, when it can serve it; perceptual otherwise.
cmsUInt32Number IntentOf(cmsHPROFILE profile, RenderingIntent asked) {
    // The cast takes RenderingIntent's values to be LittleCMS's intent numbers; FromProfile goes
    // straight to the header's intent.
    if (asked != RenderingIntent::FromProfile &&
        cmsIsIntentSupported(profile, static_cast<cmsUInt32Number>(asked), LCMS_USED_AS_INPUT))
        return static_cast<cmsUInt32Number>(asked);
    const cmsUInt32Number intent = cmsGetHeaderRenderingIntent(profile);
    // Header intents above INTENT_ABSOLUTE_COLORIMETRIC are outside the four standard intents and
    // are not used.
    if (intent <= INTENT_ABSOLUTE_COLORIMETRIC &&
        cmsIsIntentSupported(profile, intent, LCMS_USED_AS_INPUT))
        return intent;
    return INTENT_PERCEPTUAL;
}

// A matrix-and-curves RGB profile that describes sRGB (what most cameras and
// phones embed): its pixels are left alone rather than sent through a transform
// that would give them back unchanged.
bool DescribesSrgb(cmsHPROFILE profile) {
    // Only matrix-shaper RGB profiles are compared; any other profile counts as not sRGB and goes
    // through a transform.
    if (cmsGetColorSpace(profile) != cmsSigRgbData || !cmsIsMatrixShaper(profile)) return false;
    const Profile srgb(cmsCreate_sRGBProfile());
    for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
        const auto* ours = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
        const auto* wanted = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), tag));
        // Each colorant must match the built-in sRGB profile's within 0.002 in each of X, Y and Z.
        if (!ours || !wanted || std::fabs(ours->X - wanted->X) > 0.002 ||
            std::fabs(ours->Y - wanted->Y) > 0.002 || std::fabs(ours->Z - wanted->Z) > 0.002)
            return false;
    }
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
        const auto* ours = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
        const auto* wanted = static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), tag));
        if (!ours || !wanted) return false;
        // Each curve is sampled at 17 points, 0, 1/16 up to 1, and must stay within half an 8-bit
        // level (0.5/255) of the sRGB curve.
        for (int step = 0; step <= 16; ++step) {
            const float x = step / 16.0f;
            if (std::fabs(cmsEvalToneCurveFloat(ours, x) - cmsEvalToneCurveFloat(wanted, x)) >
                0.5f / 255)
                return false;
        }
    }
    return true;
}

const char* ColourSpaceName(cmsColorSpaceSignature space) {
    switch (space) {
        case cmsSigRgbData: return "RGB";
        case cmsSigGrayData: return "greyscale";
        case cmsSigCmykData: return "CMYK";
        case cmsSigLabData: return "Lab";
        // The fallback reads as "for another kind of pixels" in the messages.
        default: return "another kind of";
    }
}

void TransformRows(cmsHTRANSFORM transform, FIBITMAP* from, FIBITMAP* to) {
    const unsigned width = FreeImage_GetWidth(from), height = FreeImage_GetHeight(from);
    // Rows are indexed alike in both bitmaps and the width of from is used for both, so from and
    // to may be the same bitmap when the formats have the same layout.
    for (unsigned row = 0; row < height; ++row)
        cmsDoTransform(transform, FreeImage_GetScanLine(from, row), FreeImage_GetScanLine(to, row),
                       width);
}

Transform MakeTransform(cmsHPROFILE source, RenderingIntent intent, cmsUInt32Number inFormat,
                        cmsUInt32Number outFormat, cmsUInt32Number flags = 0) {
    // The target is LittleCMS's built-in sRGB profile, and black point compensation is added to
    // every transform made here.
    const Profile srgb(cmsCreate_sRGBProfile());
    return Transform(cmsCreateTransform(source, inFormat, srgb.get(), outFormat,
                                        IntentOf(source, intent),
                                        flags | cmsFLAGS_BLACKPOINTCOMPENSATION));
}

// Used when a 16-bit picture's profile fits none of the 16-bit paths.
std::string IgnoredFor(cmsColorSpaceSignature space) {
    return std::string("its colour profile is for ") + ColourSpaceName(space) +
           " pixels, not 16-bit RGB or greyscale";
}

// Whether every pixel of an RGB(A) bitmap has equal red, green and blue.
template <typename Sample>
bool AllGrey(FIBITMAP* bitmap, unsigned channels) {
    const unsigned width = FreeImage_GetWidth(bitmap);
    // The green sample is compared with the other two, so the test holds for BGR and RGB layouts
    // alike.
    for (unsigned row = 0; row < FreeImage_GetHeight(bitmap); ++row) {
        const auto* pixel = reinterpret_cast<const Sample*>(FreeImage_GetScanLine(bitmap, row));
        for (unsigned x = 0; x < width; ++x, pixel += channels)
            if (pixel[0] != pixel[1] || pixel[2] != pixel[1]) return false;
    }
    return true;
}

// Grey pixels stored as RGB(A) (FreeImage reads grey with alpha as RGBA)
// through a greyscale profile: each pixel's level (its green sample; the three
// are equal) goes through the transform, its alpha stays. red and blue are
// the samples' places in a pixel (BGR for 8 bits, RGB for 16).
template <typename Sample>
void TransformGreyStoredAsColour(cmsHTRANSFORM transform, FIBITMAP* bitmap, unsigned channels,
                                 unsigned red, unsigned blue) {
    const unsigned width = FreeImage_GetWidth(bitmap);
    std::vector<Sample> levels(width), colours(size_t{width} * 3);
    for (unsigned row = 0; row < FreeImage_GetHeight(bitmap); ++row) {
        auto* pixels = reinterpret_cast<Sample*>(FreeImage_GetScanLine(bitmap, row));
        // The level is the green sample at place 1, the same in BGR and RGB order; an alpha sample
        // at place 3 is never touched.
        for (unsigned x = 0; x < width; ++x) levels[x] = pixels[x * channels + 1];
        cmsDoTransform(transform, levels.data(), colours.data(), width);
        for (unsigned x = 0; x < width; ++x) {
            // The transform writes red, green and blue in that order; red and blue put them back
            // at the layout's own places.
            pixels[x * channels + red] = colours[x * 3];
            pixels[x * channels + 1] = colours[x * 3 + 1];
            pixels[x * channels + blue] = colours[x * 3 + 2];
        }
    }
}

// 16-bit samples through the profile at 16 bits: converting after cutting
// them to 8 bits would merge neighbouring levels (a dark ProPhoto gradient
// kept 48 of its 65 levels that way).
bool ConvertSixteenBits(Bitmap& picture, cmsHPROFILE source, RenderingIntent intent,
                        ColourOutcome& outcome, std::string& reason) {
    FIBITMAP* bitmap = picture.get();
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const cmsColorSpaceSignature space = cmsGetColorSpace(source);
    // ConvertToSrgb calls this only when HasSixteenBitSamples holds, so FIT_UINT16 is the
    // one-channel case.
    const unsigned channels = type == FIT_RGBA16 ? 4 : type == FIT_RGB16 ? 3 : 1;
    if (space == cmsSigRgbData && channels > 1) {
        const cmsUInt32Number format = channels == 4 ? TYPE_RGBA_16 : TYPE_RGB_16;
        // The same 16-bit layout in and out, in place; cmsFLAGS_COPY_ALPHA carries each alpha
        // sample over unchanged.
        const Transform transform = MakeTransform(source, intent, format, format,
                                                  channels == 4 ? cmsFLAGS_COPY_ALPHA : 0);
        if (!transform) {
            outcome.note = "its colour profile cannot be used";
            return true;
        }
        TransformRows(transform.get(), bitmap, bitmap);
    } else if (space == cmsSigGrayData && channels > 1) {
        const Transform transform = MakeTransform(source, intent, TYPE_GRAY_16, TYPE_RGB_16);
        // Colour pixels cannot go through a greyscale profile, so the picture stays as it is with
        // a note; a failed transform is not an error either, as only a failed allocation returns
        // false.
        if (!transform || !AllGrey<uint16_t>(bitmap, channels)) {
            outcome.note = transform ? "its colour profile is for greyscale pixels, and the "
                                       "pixels are in colour"
                                     : "its colour profile cannot be used";
            return true;
        }
        TransformGreyStoredAsColour<uint16_t>(transform.get(), bitmap, channels, 0, 2);
    } else if (space == cmsSigGrayData) {
        const Transform transform = MakeTransform(source, intent, TYPE_GRAY_16, TYPE_RGB_16);
        if (!transform) {
            outcome.note = "its colour profile cannot be used";
            return true;
        }
        // FIT_UINT16 grey has one sample a pixel and the result three, so it goes into a new RGB16
        // bitmap that replaces the picture.
        Bitmap rgb(FreeImage_AllocateT(FIT_RGB16, FreeImage_GetWidth(bitmap),
                                       FreeImage_GetHeight(bitmap)));
        if (!rgb) {
            reason = "no memory for the picture in RGB";
            return false;
        }
        TransformRows(transform.get(), bitmap, rgb.get());
        picture = std::move(rgb);
    } else {
        // For example a CMYK or Lab profile: the pixels stay unchanged and only the note is set.
        outcome.note = IgnoredFor(space);
        return true;
    }
    outcome.converted = true;
    return true;
}

}  // namespace

bool HasSixteenBitSamples(FIBITMAP* picture) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(picture);
    return type == FIT_RGB16 || type == FIT_RGBA16 || type == FIT_UINT16;
}

namespace {

constexpr const char* kUnusableProfile = "its colour profile cannot be used";

std::string ProfileForOtherPixels(cmsColorSpaceSignature space, const char* pixels) {
    return std::string("its colour profile is for ") + ColourSpaceName(space) + " pixels, not " +
           pixels;
}

// CMYK inks to 24-bit RGB through the profile (null or not CMYK: each ink
// takes its share of the light, and the note says why).
bool ConvertCmyk(Bitmap& picture, cmsHPROFILE source, cmsColorSpaceSignature space,
                 RenderingIntent intent, ColourOutcome& outcome, std::string& reason) {
    FIBITMAP* bitmap = picture.get();
    // Allocated first because both the transform and the fallback below write into it.
    Bitmap rgb(FreeImage_Allocate(FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap), 24));
    if (!rgb) {
        reason = "no memory for the picture in RGB";
        return false;
    }
    Transform transform;
    if (source && space == cmsSigCmykData)
        transform = MakeTransform(source, intent, TYPE_CMYK_8, TYPE_BGR_8);
    if (!transform) {
        // A note set earlier, such as the failure to read the profile, is kept.
        if (outcome.note.empty())
            outcome.note = space == cmsSigCmykData ? std::string(kUnusableProfile)
                                                   : ProfileForOtherPixels(space, "CMYK");
        for (unsigned row = 0; row < FreeImage_GetHeight(bitmap); ++row) {
            const BYTE* inks = FreeImage_GetScanLine(bitmap, row);
            BYTE* line = FreeImage_GetScanLine(rgb.get(), row);
            for (unsigned x = 0; x < FreeImage_GetWidth(bitmap); ++x, inks += 4, line += 3) {
                // Each ink removes its share of the light that black leaves: C=0, M=255, Y=255,
                // K=0 gives pure red; with K=128 the light is 127, and an ink of 0 gives 255 x 127
                // / 255 = 127, integer division truncating.
                const int light = 255 - inks[3];
                line[FI_RGBA_RED] = static_cast<BYTE>((255 - inks[0]) * light / 255);
                line[FI_RGBA_GREEN] = static_cast<BYTE>((255 - inks[1]) * light / 255);
                line[FI_RGBA_BLUE] = static_cast<BYTE>((255 - inks[2]) * light / 255);
            }
        }
    } else {
        TransformRows(transform.get(), bitmap, rgb.get());
        outcome.converted = true;
    }
    // The picture's metadata goes along to the RGB bitmap, which then replaces the CMYK one.
    FreeImage_CloneMetadata(rgb.get(), bitmap);
    picture = std::move(rgb);
    return true;
}

// Palette and greyscale pictures of 8 bits or fewer: only the palette's colours change.
void ConvertPalette(FIBITMAP* bitmap, cmsHPROFILE source, cmsColorSpaceSignature space,
                    RenderingIntent intent, ColourOutcome& outcome) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    const unsigned colours = FreeImage_GetColorsUsed(bitmap);
    // A bitmap without a palette or with no colours used is left as it is without a note.
    if (!palette || colours == 0) return;
    if (space == cmsSigGrayData) {
        const Transform transform = MakeTransform(source, intent, TYPE_GRAY_8, TYPE_BGRA_8);
        if (!transform) {
            outcome.note = kUnusableProfile;
            return;
        }
        std::vector<uint8_t> levels(colours);
        // Grey palettes hold the level in all three channels; green is taken as the level.
        for (unsigned i = 0; i < colours; ++i) levels[i] = palette[i].rgbGreen;
        std::vector<RGBQUAD> converted(colours);
        cmsDoTransform(transform.get(), levels.data(), converted.data(), colours);
        for (unsigned i = 0; i < colours; ++i) {
            // Alpha is not asked to be copied, so each entry's reserved byte is restored from the
            // original palette.
            converted[i].rgbReserved = palette[i].rgbReserved;
            palette[i] = converted[i];
        }
        outcome.converted = true;
        return;
    }
    if (space != cmsSigRgbData) {
        outcome.note = ProfileForOtherPixels(space, "RGB or greyscale");
        return;
    }
    const Transform transform =
        MakeTransform(source, intent, TYPE_BGRA_8, TYPE_BGRA_8, cmsFLAGS_COPY_ALPHA);
    if (!transform) {
        outcome.note = kUnusableProfile;
        return;
    }
    // An RGBQUAD is blue, green, red, reserved, which is TYPE_BGRA_8, so the palette is converted
    // in place with its reserved bytes copied.
    cmsDoTransform(transform.get(), palette, palette, colours);
    outcome.converted = true;
}

// Grey stored as 24- or 32-bit RGB(A), as FreeImage reads grey with alpha,
// through a greyscale profile.
void ConvertGreyStoredAsColour(FIBITMAP* bitmap, cmsHPROFILE source, RenderingIntent intent,
                               unsigned channels, ColourOutcome& outcome) {
    // A greyscale profile fits only when every pixel is grey; otherwise nothing is changed.
    if (!AllGrey<uint8_t>(bitmap, channels)) {
        outcome.note = "its colour profile is for greyscale pixels, and the pixels are in colour";
        return;
    }
    const Transform transform = MakeTransform(source, intent, TYPE_GRAY_8, TYPE_RGB_8);
    if (!transform) {
        outcome.note = kUnusableProfile;
        return;
    }
    // FI_RGBA_RED and FI_RGBA_BLUE give FreeImage's places for red and blue in 8-bit pixels.
    TransformGreyStoredAsColour<uint8_t>(transform.get(), bitmap, channels, FI_RGBA_RED, FI_RGBA_BLUE);
    outcome.converted = true;
}

// 24- or 32-bit RGB(A) through an RGB profile, alpha kept.
void ConvertRgb(FIBITMAP* bitmap, cmsHPROFILE source, RenderingIntent intent, unsigned bpp,
                ColourOutcome& outcome) {
    // FreeImage's 8-bit pixels are taken as BGR or BGRA.
    const cmsUInt32Number format = bpp == 32 ? TYPE_BGRA_8 : TYPE_BGR_8;
    const Transform transform =
        MakeTransform(source, intent, format, format, bpp == 32 ? cmsFLAGS_COPY_ALPHA : 0);
    if (!transform) {
        outcome.note = kUnusableProfile;
        return;
    }
    TransformRows(transform.get(), bitmap, bitmap);
    outcome.converted = true;
}

// 24- or 32-bit pixels, in colour or grey stored as colour.
void ConvertEightBitChannels(FIBITMAP* bitmap, cmsHPROFILE source, cmsColorSpaceSignature space,
                             RenderingIntent intent, ColourOutcome& outcome) {
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    if (space != cmsSigRgbData && space != cmsSigGrayData) {
        outcome.note = ProfileForOtherPixels(space, "RGB or greyscale");
        return;
    }
    // Other depths, such as 16 bits a pixel, are left unchanged with a note.
    if (bpp != 24 && bpp != 32) {
        outcome.note = "its colour profile cannot be applied to " + std::to_string(bpp) + "-bit pixels";
        return;
    }
    // bpp / 8 is the channel count: 3 for 24 bits, 4 for 32.
    if (space == cmsSigGrayData)
        ConvertGreyStoredAsColour(bitmap, source, intent, bpp / 8, outcome);
    else
        ConvertRgb(bitmap, source, intent, bpp, outcome);
}

}  // namespace

bool ConvertToSrgb(Bitmap& picture, const std::vector<uint8_t>& profileBytes,
                   RenderingIntent intent, ColourOutcome& outcome, std::string& reason,
                   const char* defaultCmykProfile) {
    FIBITMAP* bitmap = picture.get();
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    // CMYK is recognised only as a 32-bit standard bitmap that FreeImage marks FIC_CMYK.
    const bool cmykPixels = FreeImage_GetColorType(bitmap) == FIC_CMYK && bpp == 32;
    // No profile and no CMYK: nothing to do, and outcome stays untouched.
    if (profileBytes.empty() && !cmykPixels) return true;

    // CMYK without a profile reads the default profile file on each call; a missing or unreadable
    // file gives a null profile.
    Profile source = OpenProfile(profileBytes.empty() ? ReadFileBytes(defaultCmykProfile)
                                                      : profileBytes);
    if (!source) {
        // An unopened profile does not end the call: CMYK still goes through ConvertCmyk's
        // fallback, and other pictures return unchanged with only this note.
        outcome.note = profileBytes.empty()
                           ? std::string("it is CMYK without a colour profile, and the default CMYK "
                                         "profile ") +
                                 defaultCmykProfile + " cannot be read"
                           : "its colour profile cannot be read (truncated or corrupt)";
    } else if (DescribesSrgb(source.get())) {
        // An sRGB profile leaves both the pixels and outcome untouched, not even marked converted.
        return true;
    }
    // With no profile only CMYK pixels go on, so the space is set to CMYK to match them.
    const cmsColorSpaceSignature space = source ? cmsGetColorSpace(source.get()) : cmsSigCmykData;
    // 16-bit types are not 32-bit standard bitmaps, so this path and the CMYK one never overlap.
    if (source && HasSixteenBitSamples(bitmap))
        return ConvertSixteenBits(picture, source.get(), intent, outcome, reason);
    if (cmykPixels) return ConvertCmyk(picture, source.get(), space, intent, outcome, reason);
    if (!source) return true;
    // Pictures of 8 bits or fewer are palette or greyscale; only their palette is converted.
    if (bpp <= 8)
        ConvertPalette(bitmap, source.get(), space, intent, outcome);
    else
        ConvertEightBitChannels(bitmap, source.get(), space, intent, outcome);
    return true;
}

namespace {

std::vector<uint8_t> SavedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, asks only for the size; a null profile or a failed save
    // gives an empty vector.
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size)) return {};
    std::vector<uint8_t> saved(size);
    cmsSaveProfileToMem(profile, saved.data(), &size);
    return saved;
}

}  // namespace

std::vector<uint8_t> ProfileFor(const ColourDescription& d) {
    // IEC 61966-2-1's curve as LittleCMS's parametric type 4.
    const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    // Any curve other than the four named falls to a gamma of 2.8.
    cmsToneCurve* curve = d.curve == TransferCurve::Srgb      ? cmsBuildParametricToneCurve(nullptr, 4, srgb)
                          : d.curve == TransferCurve::Linear  ? cmsBuildGamma(nullptr, 1.0)
                          : d.curve == TransferCurve::Gamma22 ? cmsBuildGamma(nullptr, 2.2)
                          : d.curve == TransferCurve::AdobeRgb ? cmsBuildGamma(nullptr, 563.0 / 256)
                                                              : cmsBuildGamma(nullptr, 2.8);
    if (!curve) return {};
    // One curve serves all three channels.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    // Chromaticities are given as xyY with a luminance of 1.
    const cmsCIExyY white{d.whiteX, d.whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{d.redX, d.redY, 1.0}, {d.greenX, d.greenY, 1.0},
                                    {d.blueX, d.blueY, 1.0}};
    const Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    // The curve is freed here; callers get only the saved bytes, empty when the profile cannot be
    // built or saved.
    cmsFreeToneCurve(curve);
    return SavedProfile(profile.get());
}

namespace {

// The ICC header's creation date (bytes 24-35: year, month, day, hours,
// minutes, seconds, each 16 bits big-endian) set to a fixed one. LittleCMS
// stamps the time of saving, which would make every run's results differ.
void FixCreationDate(std::vector<uint8_t>& profile) {
    constexpr size_t kDateAt = 24;
    constexpr uint16_t kDate[6] = {2026, 1, 1, 0, 0, 0};
    // A profile shorter than the header's date field is left alone.
    if (profile.size() < kDateAt + sizeof kDate) return;
    for (size_t i = 0; i < 6; ++i) {
        // Each value is written high byte first: 0x0102 becomes bytes 0x01, 0x02.
        profile[kDateAt + 2 * i] = static_cast<uint8_t>(kDate[i] >> 8);
        profile[kDateAt + 2 * i + 1] = static_cast<uint8_t>(kDate[i] & 0xff);
    }
}

}  // namespace

const std::vector<uint8_t>& SrgbProfileBytes() {
    // Built once on the first call; C++ initialises a function's static once even with several
    // threads.
    static const std::vector<uint8_t> bytes = [] {
        const Profile srgb(cmsCreate_sRGBProfile());
        std::vector<uint8_t> saved = SavedProfile(srgb.get());
        FixCreationDate(saved);
        return saved;
    }();
    return bytes;
}

const std::vector<uint8_t>& AdobeRgbProfileBytes() {
    // Built once, on the first call, through ProfileFor from these primaries and white point.
    static const std::vector<uint8_t> bytes = ProfileFor(
        {0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.3290, TransferCurve::AdobeRgb});
    return bytes;
}

}  // namespace tovincli
