/*
 * Reads a style's two images again the way the module reads them, to say why framing failed or
 * would fail. ReadStyleImage checks in a fixed order (existence, kind, readability, emptiness,
 * format, header size) and then loads through FreeImage; Blendable then judges the pixel type the
 * blends need. ReadStyleImages runs both images through these steps and stops at the first
 * problem. StyleImagesProblem and DescribeUnframedPicture share it, and the latter blames memory
 * when both images pass. RefuseOversizeStyle and RefuseOversizePreloads look only at headers and
 * stay silent on any header they cannot read.
 */
#include "style_refusals.h"

#include <FreeImage.h>

#include <filesystem>
#include <system_error>

#include "input_files.h"
#include "library_messages.h"
#include "module_host.h"
#include "freeimage_decode.h"
#include "pictures.h"
#include "setup/style_names.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// Base comes before the wrap: DescribeUnframedPicture takes images[0] as the base.
constexpr const char* kStyleImageNames[] = {tovin::kBaseFileName, tovin::kWrapFileName};

struct StyleImage {
    Bitmap bitmap;
    std::string problem;  // why it cannot be read, after its name; empty when read
};

// Reads the image as the module does (the format from the content, FreeImage's
// default flags), refusing from the header one too large to read; with
// headerOnly, no more than the header where the format allows it.
StyleImage ReadStyleImage(const fs::path& path, uint64_t maxPixels, bool headerOnly) {
    StyleImage image;
    std::error_code error;
    // When the check itself fails, exists returns false, so a path that cannot be checked is also
    // reported as missing.
    if (!fs::exists(path, error)) {
        image.problem = "is missing";
        return image;
    }
    if (!fs::is_regular_file(path, error)) {
        image.problem = "is not a file";
        return image;
    }
    if (std::string why = UnreadableInputReason(path.string()); !why.empty()) {
        image.problem = "cannot be read: " + why;
        return image;
    }
    // On error file_size returns the all-ones value, not 0, so a failed size check is not reported
    // as empty.
    if (fs::file_size(path, error) == 0) {
        image.problem = "is empty";
        return image;
    }
    ClearCaughtMessages();
    // The format is guessed from the file's leading bytes, not its extension; 0 leaves the amount
    // read to FreeImage.
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) {
        image.problem = "is not a picture format FreeImage reads";
        return image;
    }
    unsigned width = 0, height = 0;
    // The size limit is only applied when the header can be read without the pixels; otherwise the
    // full load below decides.
    if (ReadHeaderSize(path, format, width, height)) {
        if (std::string oversize = OversizeReason(width, height, maxPixels); !oversize.empty()) {
            image.problem = "is " + oversize;
            return image;
        }
    }
    // Cleared again just before the load, so CaughtMessages after a failed load holds only what
    // that load said.
    ClearCaughtMessages();
    // headerOnly is a request: a format that cannot skip its pixels is decoded in full anyway.
    const bool noPixels = headerOnly && FreeImage_FIFSupportsNoPixels(format);
    image.bitmap.reset(FreeImage_Load(format, path.c_str(), noPixels ? FIF_LOAD_NOPIXELS : 0));
    if (!image.bitmap) {
        const std::string caught = CaughtMessages();
        // For example "cannot be read as PNG (...)", with FreeImage's words in brackets when it
        // said any.
        image.problem = std::string("cannot be read as ") + FreeImage_GetFormatFromFIF(format) +
                        (caught.empty() ? "" : " (" + caught + ")");
    }
    return image;
}

// Whether the module's blends take the image: a standard bitmap, at 32 bits per
// pixel or converted to them. A style read from disk is converted as it is
// read, which makes 16-bit-per-channel colour standard on the way; a preloaded
// one is kept as it was read, and its pixel type must be standard already.
bool Blendable(FIBITMAP* image, bool preloaded) {
    // Checks are ordered by cost: the type alone, then a header without pixels, then a 32-bit
    // image taken as it is, and only last a trial conversion.
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
    const bool standard = type == FIT_BITMAP;
    if (preloaded && !standard) return false;
    // A header has no pixels to convert, so it is judged by type alone: standard bitmaps and
    // 16-bit-per-channel RGB or RGBA, which the conversion makes standard.
    if (!FreeImage_HasPixels(image))  // a header: 16-bit-per-channel colour converts
        return standard || type == FIT_RGB16 || type == FIT_RGBA16;
    if (FreeImage_GetBPP(image) == 32) return standard;
    // A 24-bit standard bitmap, for example, converts to 32 bits and passes; a null result from
    // the conversion fails. Bitmap frees the copy on return.
    const Bitmap converted(FreeImage_ConvertTo32Bits(image));
    return converted && FreeImage_GetImageType(converted.get()) == FIT_BITMAP;
}

std::string Size(unsigned width, unsigned height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

std::string RefuseOversizeStyle(const std::string& style, const StyleSettings& settings,
                                uint64_t maxPixels) {
    // Base is checked before the wrap, and the first image over the limit is the one named.
    for (const char* name : kStyleImageNames) {
        const fs::path path = StyleImageFile(settings, style, name);
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
        unsigned width = 0, height = 0;
        // A file of unknown format or an unreadable header is passed over here; reading it fully
        // is left to the module.
        if (format == FIF_UNKNOWN || !ReadHeaderSize(path, format, width, height)) continue;
        if (const std::string oversize = OversizeReason(width, height, maxPixels);
            !oversize.empty())
            return "style " + style + ": " + name + " is " + oversize;
    }
    return {};
}

namespace {

// The first problem of the style's images, with the images read when both are sound.
std::string ReadStyleImages(const std::string& style, const StyleSettings& settings,
                            uint64_t maxPixels, bool headerOnly, StyleImage (&images)[2]) {
    const std::string prefix = "style " + style + ": ";
    // Stops at the first image with a problem, so the wrap is not read at all when the base
    // already fails.
    for (size_t i = 0; i < std::size(images); ++i) {
        images[i] = ReadStyleImage(StyleImageFile(settings, style, kStyleImageNames[i]), maxPixels,
                                   headerOnly);
        if (!images[i].problem.empty())
            return prefix + kStyleImageNames[i] + " " + images[i].problem;
    }
    // A preloaded style is kept as it was read, so Blendable holds it to the stricter rule.
    const bool preloaded = IsPreloaded(style, settings);
    for (size_t i = 0; i < std::size(images); ++i) {
        FIBITMAP* image = images[i].bitmap.get();
        if (Blendable(image, preloaded)) continue;
        const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
        // A non-standard pixel type gets its own message; a standard bitmap that still fails can
        // only have failed its conversion.
        if (type != FIT_BITMAP)
            return prefix + kStyleImageNames[i] + " is " + PixelTypeWithArticle(type) +
                   " image, which cannot be blended; style images need 8 bits per channel";
        return prefix + kStyleImageNames[i] +
               " could not be converted to 32 bits per pixel, most likely for lack of memory";
    }
    return {};
}

}  // namespace

std::string StyleImagesProblem(const std::string& style, const StyleSettings& settings,
                               uint64_t maxPixels, bool headerOnly) {
    // Sized from the name table; ReadStyleImages takes an array of exactly two, so a change to the
    // table's length fails to compile here.
    StyleImage images[std::size(kStyleImageNames)];
    return ReadStyleImages(style, settings, maxPixels, headerOnly, images);
}

std::string RefuseOversizePreloads(const StyleSettings& settings, uint64_t maxPixels) {
    // Every preloaded style, in the settings' order; the first oversized image ends the search.
    for (const std::string& style : settings.preloaded) {
        for (const char* name : kStyleImageNames) {
            const fs::path path = StyleImageFile(settings, style, name);
            const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
            unsigned width = 0, height = 0;
            if (format == FIF_UNKNOWN || !ReadHeaderSize(path.string(), format, width, height))
                continue;
            if (const std::string oversize = OversizeReason(width, height, maxPixels);
                !oversize.empty())
                return "preloaded style " + style + ": " + path.lexically_normal().string() +
                       " claims " + oversize;
        }
    }
    return {};
}

std::string DescribeUnframedPicture(const std::string& style, const StyleSettings& settings,
                                    const UnframedPicture& picture, uint64_t maxPixels) {
    StyleImage images[std::size(kStyleImageNames)];
    // Read in full (headerOnly false), so damage past the header is found before memory is blamed.
    if (std::string problem = ReadStyleImages(style, settings, maxPixels, false, images);
        !problem.empty())
        return problem;
    // Not null: an empty problem means both images loaded, and index 0 is the base.
    FIBITMAP* base = images[0].bitmap.get();
    // For example "style Film: the picture (4000 x 3000) could not be framed into its base (1200 x
    // 900), most likely for lack of memory".
    return "style " + style + ": the picture (" + Size(picture.width, picture.height) +
           ") could not be framed into its base (" +
           Size(FreeImage_GetWidth(base), FreeImage_GetHeight(base)) +
           "), most likely for lack of memory" +
           (picture.libraryMessages.empty() ? "" : " (" + picture.libraryMessages + ")");
}

}  // namespace tovincli
