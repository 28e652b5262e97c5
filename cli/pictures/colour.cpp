#include "colour.h"

#include <lcms2.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

namespace tovincli {

namespace {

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
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Profile OpenProfile(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return nullptr;
    return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// The intent the profile asks for, when it can serve it; perceptual otherwise.
cmsUInt32Number IntentOf(cmsHPROFILE profile) {
    const cmsUInt32Number intent = cmsGetHeaderRenderingIntent(profile);
    if (intent <= INTENT_ABSOLUTE_COLORIMETRIC &&
        cmsIsIntentSupported(profile, intent, LCMS_USED_AS_INPUT))
        return intent;
    return INTENT_PERCEPTUAL;
}

// A matrix-and-curves RGB profile that describes sRGB (what most cameras and
// phones embed): its pixels are left alone rather than sent through a transform
// that would give them back unchanged.
bool DescribesSrgb(cmsHPROFILE profile) {
    if (cmsGetColorSpace(profile) != cmsSigRgbData || !cmsIsMatrixShaper(profile)) return false;
    const Profile srgb(cmsCreate_sRGBProfile());
    for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
        const auto* ours = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
        const auto* wanted = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), tag));
        if (!ours || !wanted || std::fabs(ours->X - wanted->X) > 0.002 ||
            std::fabs(ours->Y - wanted->Y) > 0.002 || std::fabs(ours->Z - wanted->Z) > 0.002)
            return false;
    }
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
        const auto* ours = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
        const auto* wanted = static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), tag));
        if (!ours || !wanted) return false;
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
        default: return "another kind of";
    }
}

void TransformRows(cmsHTRANSFORM transform, FIBITMAP* from, FIBITMAP* to) {
    const unsigned width = FreeImage_GetWidth(from), height = FreeImage_GetHeight(from);
    for (unsigned row = 0; row < height; ++row)
        cmsDoTransform(transform, FreeImage_GetScanLine(from, row), FreeImage_GetScanLine(to, row),
                       width);
}

Transform MakeTransform(cmsHPROFILE source, cmsUInt32Number inFormat, cmsUInt32Number outFormat,
                        cmsUInt32Number flags = 0) {
    const Profile srgb(cmsCreate_sRGBProfile());
    return Transform(cmsCreateTransform(source, inFormat, srgb.get(), outFormat, IntentOf(source),
                                        flags | cmsFLAGS_BLACKPOINTCOMPENSATION));
}

}  // namespace

bool ConvertToSrgb(Bitmap& picture, const std::vector<uint8_t>& profileBytes, std::string& note,
                   std::string& reason, const char* defaultCmykProfile) {
    FIBITMAP* bitmap = picture.get();
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    const bool cmykPixels = FreeImage_GetColorType(bitmap) == FIC_CMYK && bpp == 32;
    if (profileBytes.empty() && !cmykPixels) return true;

    Profile source = OpenProfile(profileBytes.empty() ? ReadFileBytes(defaultCmykProfile)
                                                      : profileBytes);
    if (!source) {
        note = profileBytes.empty()
                   ? std::string("it is CMYK without a colour profile, and the default CMYK "
                                 "profile ") +
                         defaultCmykProfile + " cannot be read"
                   : "its colour profile cannot be read (truncated or corrupt)";
    } else if (DescribesSrgb(source.get())) {
        return true;
    }
    const cmsColorSpaceSignature space = source ? cmsGetColorSpace(source.get()) : cmsSigCmykData;

    if (cmykPixels) {
        Bitmap rgb(FreeImage_Allocate(FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap), 24));
        if (!rgb) {
            reason = "no memory for the picture in RGB";
            return false;
        }
        Transform transform;
        if (source && space == cmsSigCmykData)
            transform = MakeTransform(source.get(), TYPE_CMYK_8, TYPE_BGR_8);
        if (!transform) {
            // No usable profile: each ink takes its share of the light.
            if (note.empty())
                note = space == cmsSigCmykData
                           ? std::string("its colour profile cannot be used")
                           : std::string("its colour profile is for ") + ColourSpaceName(space) +
                                 " pixels, not CMYK";
            for (unsigned row = 0; row < FreeImage_GetHeight(bitmap); ++row) {
                const BYTE* inks = FreeImage_GetScanLine(bitmap, row);
                BYTE* line = FreeImage_GetScanLine(rgb.get(), row);
                for (unsigned x = 0; x < FreeImage_GetWidth(bitmap); ++x, inks += 4, line += 3) {
                    const int light = 255 - inks[3];
                    line[FI_RGBA_RED] = static_cast<BYTE>((255 - inks[0]) * light / 255);
                    line[FI_RGBA_GREEN] = static_cast<BYTE>((255 - inks[1]) * light / 255);
                    line[FI_RGBA_BLUE] = static_cast<BYTE>((255 - inks[2]) * light / 255);
                }
            }
        } else {
            TransformRows(transform.get(), bitmap, rgb.get());
        }
        FreeImage_CloneMetadata(rgb.get(), bitmap);
        picture = std::move(rgb);
        return true;
    }
    if (!source) return true;

    if (bpp <= 8) {
        // Palette and greyscale pictures: only the palette's colours change.
        RGBQUAD* palette = FreeImage_GetPalette(bitmap);
        const unsigned colours = FreeImage_GetColorsUsed(bitmap);
        if (!palette || colours == 0) return true;
        if (space == cmsSigGrayData) {
            const Transform transform = MakeTransform(source.get(), TYPE_GRAY_8, TYPE_BGRA_8);
            if (!transform) {
                note = "its colour profile cannot be used";
                return true;
            }
            std::vector<uint8_t> levels(colours);
            for (unsigned i = 0; i < colours; ++i) levels[i] = palette[i].rgbGreen;
            std::vector<RGBQUAD> converted(colours);
            cmsDoTransform(transform.get(), levels.data(), converted.data(), colours);
            for (unsigned i = 0; i < colours; ++i) {
                converted[i].rgbReserved = palette[i].rgbReserved;
                palette[i] = converted[i];
            }
            return true;
        }
        if (space != cmsSigRgbData) {
            note = std::string("its colour profile is for ") + ColourSpaceName(space) +
                   " pixels, not RGB or greyscale";
            return true;
        }
        const Transform transform =
            MakeTransform(source.get(), TYPE_BGRA_8, TYPE_BGRA_8, cmsFLAGS_COPY_ALPHA);
        if (!transform) {
            note = "its colour profile cannot be used";
            return true;
        }
        cmsDoTransform(transform.get(), palette, palette, colours);
        return true;
    }

    if (space != cmsSigRgbData) {
        note = std::string("its colour profile is for ") + ColourSpaceName(space) +
               " pixels, not RGB";
        return true;
    }
    if (bpp != 24 && bpp != 32) {
        note = "its colour profile cannot be applied to " + std::to_string(bpp) + "-bit pixels";
        return true;
    }
    const cmsUInt32Number format = bpp == 32 ? TYPE_BGRA_8 : TYPE_BGR_8;
    const Transform transform =
        MakeTransform(source.get(), format, format, bpp == 32 ? cmsFLAGS_COPY_ALPHA : 0);
    if (!transform) {
        note = "its colour profile cannot be used";
        return true;
    }
    TransformRows(transform.get(), bitmap, bitmap);
    return true;
}

namespace {

std::vector<uint8_t> SavedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size)) return {};
    std::vector<uint8_t> saved(size);
    cmsSaveProfileToMem(profile, saved.data(), &size);
    return saved;
}

}  // namespace

std::vector<uint8_t> ProfileFor(const ColourDescription& d) {
    // IEC 61966-2-1's curve as LittleCMS's parametric type 4.
    const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = d.curve == TransferCurve::Srgb      ? cmsBuildParametricToneCurve(nullptr, 4, srgb)
                          : d.curve == TransferCurve::Linear  ? cmsBuildGamma(nullptr, 1.0)
                          : d.curve == TransferCurve::Gamma22 ? cmsBuildGamma(nullptr, 2.2)
                                                              : cmsBuildGamma(nullptr, 2.8);
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white{d.whiteX, d.whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{d.redX, d.redY, 1.0}, {d.greenX, d.greenY, 1.0},
                                    {d.blueX, d.blueY, 1.0}};
    const Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return SavedProfile(profile.get());
}

const std::vector<uint8_t>& SrgbProfileBytes() {
    static const std::vector<uint8_t> bytes = [] {
        const Profile srgb(cmsCreate_sRGBProfile());
        return SavedProfile(srgb.get());
    }();
    return bytes;
}

}  // namespace tovincli
