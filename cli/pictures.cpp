/*
 * Reads picture files through FreeImage and prepares composites for writing. LoadPicture checks
 * the path with stat, identifies the format by its signature (or, for Targa, its extension),
 * refuses oversized pictures from the header where the format allows and again after decoding,
 * then hands anything that is not FIT_BITMAP to ToStandardBitmap. ResolveOutputFormat turns the
 * user's format name into an OutputFormat once, and PrepareForFormat uses its keepsAlpha and
 * needsPalette to flatten and quantise each composite before it is saved with saveFlags. Failures
 * come back as a null Bitmap with a reason sentence, or as a thrown UsageError for output formats.
 */
#include "pictures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "library_messages.h"

namespace tovincli {

namespace {

// Appends whatever CaughtMessages returns to a reason, in brackets, so a reason such as "cannot be
// read as JPEG" gains the library's own explanation when there is one; with none the reason is
// returned as it is.
std::string WithCaughtMessages(std::string reason) {
    const std::string caught = CaughtMessages();
    return caught.empty() ? reason : reason + " (" + caught + ")";
}

// Flags that read the picture the way a person sees it: JPEG turned upright by
// its EXIF orientation with the accurate decoder; an animated GIF's first frame
// composed on its canvas.
int LoadFlags(FREE_IMAGE_FORMAT format) {
    switch (format) {
        case FIF_JPEG: return JPEG_ACCURATE | JPEG_EXIFROTATE;
        case FIF_GIF: return GIF_PLAYBACK;
        default: return 0;
    }
}

// 16-bit greyscale as 8 bits: the high byte of each sample, or the samples
// themselves when they all fit in 8 bits (8-bit data stored in 16-bit files),
// which would otherwise come out black.
FIBITMAP* Grey16To8(FIBITMAP* picture) {
    const unsigned width = FreeImage_GetWidth(picture);
    const unsigned height = FreeImage_GetHeight(picture);
    // The largest sample of the whole picture decides the conversion, so every row is scanned
    // before any output is made.
    uint16_t largest = 0;
    for (unsigned row = 0; row < height; ++row) {
        const auto* samples = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(picture, row));
        for (unsigned x = 0; x < width; ++x) largest = std::max(largest, samples[x]);
    }
    // A sample above 255 means the data uses the 16-bit range, and FreeImage's conversion keeps
    // the high bytes. With a largest sample of 200 the samples are copied as they are instead,
    // because their high bytes would all be 0.
    if (largest > 255) return FreeImage_ConvertTo8Bits(picture);

    FIBITMAP* grey = FreeImage_Allocate(width, height, 8);
    if (!grey) return nullptr;
    // Index i is set to grey level i, so each stored byte shows as that level.
    RGBQUAD* palette = FreeImage_GetPalette(grey);
    for (int i = 0; i < 256; ++i) {
        const BYTE level = static_cast<BYTE>(i);
        palette[i] = RGBQUAD{level, level, level, 0};
    }
    for (unsigned row = 0; row < height; ++row) {
        const auto* samples = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(picture, row));
        BYTE* line = FreeImage_GetScanLine(grey, row);
        // The cast loses nothing: every sample was found to be at most 255.
        for (unsigned x = 0; x < width; ++x) line[x] = static_cast<BYTE>(samples[x]);
    }
    return grey;
}

// Names the pixel types ToStandardBitmap may meet, for its error message; FIT_BITMAP and any other
// type fall to "unknown", which PixelTypeWithArticle checks for.
const char* PixelTypeName(FREE_IMAGE_TYPE type) {
    switch (type) {
        case FIT_UINT16: return "16-bit greyscale";
        case FIT_INT16: return "signed 16-bit";
        case FIT_UINT32: return "32-bit integer";
        case FIT_INT32: return "signed 32-bit integer";
        case FIT_FLOAT: return "floating-point greyscale";
        case FIT_DOUBLE: return "double-precision";
        case FIT_COMPLEX: return "complex-valued";
        case FIT_RGB16: return "16-bit-per-channel RGB";
        case FIT_RGBA16: return "16-bit-per-channel RGBA";
        case FIT_RGBF: return "floating-point RGB";
        case FIT_RGBAF: return "floating-point RGBA";
        default: return "unknown";
    }
}

// "2048 pixels", "24.6 MP", "268 MP".
std::string DescribePixelCount(uint64_t pixels) {
    char text[48];
    const double megapixels = static_cast<double>(pixels) / 1e6;
    // Below one million the exact count is given, from there megapixels with one decimal, and from
    // 100 MP with none: 999999 gives "999999 pixels", 24600000 gives "24.6 MP", 150000000 gives
    // "150 MP".
    if (pixels < 1000000)
        std::snprintf(text, sizeof text, "%llu pixels", static_cast<unsigned long long>(pixels));
    else if (megapixels < 100)
        std::snprintf(text, sizeof text, "%.1f MP", megapixels);
    else
        std::snprintf(text, sizeof text, "%.0f MP", megapixels);
    return text;
}

// Formats whose 32-bit output FreeImage writes with the alpha channel intact.
bool KeepsAlpha(FREE_IMAGE_FORMAT format) {
    switch (format) {
        case FIF_PNG: case FIF_TIFF: case FIF_TARGA: case FIF_WEBP:
        case FIF_JP2: case FIF_J2K: case FIF_JXR:
            return true;
        default:
            return false;
    }
}

// The formats whose saveFlags carry the quality setting as a plain number; ResolveOutputFormat
// passes it unchanged.
bool UsesQuality(FREE_IMAGE_FORMAT format) {
    return format == FIF_JPEG || format == FIF_WEBP || format == FIF_JXR;
}

// The format's own spelling of the extension the user gave, or its first one.
std::string ExtensionFor(FREE_IMAGE_FORMAT format, const std::string& asked) {
    // FreeImage lists a format's extensions separated by commas. With a list such as "jpg,jpeg",
    // asking "jpeg" gives ".jpeg" and asking "JPG" gives ".jpg", since the comparison is exact.
    // The loop runs while start is at most the list's size so that the last item, with no comma
    // after it, is read too.
    const std::string list = FreeImage_GetFIFExtensionList(format);
    size_t start = 0;
    std::string first;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string extension = list.substr(start, end - start);
        if (first.empty()) first = extension;
        if (extension == asked) return "." + extension;
        start = end + 1;
    }
    return "." + first;
}

}  // namespace

// Each case makes a new bitmap, so the caller keeps ownership of picture; a FIT_BITMAP input is
// cloned for the same reason.
Bitmap ToStandardBitmap(FIBITMAP* picture, std::string& reason) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(picture);
    FIBITMAP* converted = nullptr;
    switch (type) {
        case FIT_BITMAP:
            converted = FreeImage_Clone(picture);
            break;
        case FIT_UINT16:
            converted = Grey16To8(picture);
            break;
        case FIT_RGB16:
            converted = FreeImage_ConvertTo24Bits(picture);
            break;
        case FIT_RGBA16:
            converted = FreeImage_ConvertTo32Bits(picture);
            break;
        case FIT_RGBF:
        case FIT_RGBAF:  // high dynamic range: tone-mapped down to 24 bits
            converted = FreeImage_ToneMapping(picture, FITMO_DRAGO03);
            break;
        case FIT_INT16: case FIT_UINT32: case FIT_INT32: case FIT_FLOAT: case FIT_DOUBLE:
            // samples without a fixed range: their own range stretched to 0..255
            converted = FreeImage_ConvertToStandardType(picture, TRUE);
            break;
        default:
            break;
    }
    // A conversion can fail with null or yield another non-standard type; either way any result is
    // released and the reason names the input type, e.g. "its complex-valued pixels cannot be
    // converted to 8 bits per channel".
    if (!converted || FreeImage_GetImageType(converted) != FIT_BITMAP) {
        if (converted) FreeImage_Unload(converted);
        reason = WithCaughtMessages(std::string("its ") + PixelTypeName(type) +
                                    " pixels cannot be converted to 8 bits per channel");
        return nullptr;
    }
    return Bitmap(converted);
}

// "an" goes only before the fallback "unknown"; the other names start with a consonant sound ("a
// 16-bit greyscale", "a signed 16-bit").
std::string PixelTypeWithArticle(FREE_IMAGE_TYPE type) {
    const std::string name = PixelTypeName(type);
    return (name == "unknown" ? "an " : "a ") + name;
}

bool ReadHeaderSize(const std::string& path, FREE_IMAGE_FORMAT format, unsigned& width,
                    unsigned& height) {
    // Formats that cannot load a header alone return false, leaving LoadPicture to check the size
    // after the full decode.
    if (!FreeImage_FIFSupportsNoPixels(format)) return false;
    // FIF_LOAD_NOPIXELS loads the header without pixel data; the Bitmap unloads it when this
    // function returns.
    const Bitmap header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
    if (!header) return false;
    width = FreeImage_GetWidth(header.get());
    height = FreeImage_GetHeight(header.get());
    return true;
}

std::string OversizeReason(unsigned width, unsigned height, uint64_t maxPixels) {
    // The product is taken in 64 bits: 100000 x 100000 is 10^10, beyond a 32-bit unsigned.
    const uint64_t pixels = uint64_t{width} * height;
    // A maxPixels of 0 turns the check off; a picture exactly at the limit passes.
    if (maxPixels == 0 || pixels <= maxPixels) return {};
    return std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
           DescribePixelCount(pixels) + "), more than the limit of " +
           DescribePixelCount(maxPixels) + " (--max-pixels raises it)";
}

Bitmap LoadPicture(const std::string& path, uint64_t maxPixels, std::string& reason,
                   const ShrinkTarget* shrink) {
    struct stat info;
    // A missing file or one without permission gives the system's own message, such as "No such
    // file or directory".
    if (stat(path.c_str(), &info) != 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        reason = "is a folder, not a picture";
        return nullptr;
    }
    // Only a regular file's zero size is taken as empty.
    if (S_ISREG(info.st_mode) && info.st_size == 0) {
        reason = "the file is empty";
        return nullptr;
    }
    // The format comes from the file's content, so a file with the wrong extension is still
    // recognised.
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    // Older Targa files carry no signature; only their extension tells.
    if (format == FIF_UNKNOWN && FreeImage_GetFIFFromFilename(path.c_str()) == FIF_TARGA)
        format = FIF_TARGA;
    // A known format that FreeImage cannot read gets the same message as an unknown one.
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        reason = WithCaughtMessages("not a picture format FreeImage reads");
        return nullptr;
    }
    // A header that cannot be read alone is left to the whole read to explain.
    unsigned width = 0, height = 0;
    if (ReadHeaderSize(path, format, width, height)) {
        if (const std::string oversize = OversizeReason(width, height, maxPixels);
            !oversize.empty()) {
            reason = "the picture is " + oversize;
            return nullptr;
        }
    }
    // Without a shrink target the reduction is 0 and every pixel is decoded; the reduced flags are
    // ORed with the format's usual load flags.
    const int reduction = shrink ? ReducedLoadFlags(path, format, *shrink) : 0;
    Bitmap picture(FreeImage_Load(format, path.c_str(), LoadFlags(format) | reduction));
    if (!picture) {
        reason = WithCaughtMessages(std::string("cannot be read as ") +
                                    FreeImage_GetFormatFromFIF(format));
        return nullptr;
    }
    // A load can succeed yet give no pixel data or a zero side; the later steps need pixels and
    // both sides at least 1.
    if (!FreeImage_HasPixels(picture.get()) || FreeImage_GetWidth(picture.get()) == 0 ||
        FreeImage_GetHeight(picture.get()) == 0) {
        reason = "the picture has no pixels";
        return nullptr;
    }
    // Formats read only whole are held to the same limit once read.
    if (const std::string oversize = OversizeReason(FreeImage_GetWidth(picture.get()),
                                                    FreeImage_GetHeight(picture.get()), maxPixels);
        !oversize.empty()) {
        reason = "the picture is " + oversize;
        return nullptr;
    }
    // A FIT_BITMAP is returned without copying; other types are converted, and the original is
    // released when picture goes out of scope.
    if (FreeImage_GetImageType(picture.get()) == FIT_BITMAP) return picture;
    return ToStandardBitmap(picture.get(), reason);
}

OutputFormat ResolveOutputFormat(const OutputSettings& settings) {
    std::string name = settings.format;
    // A leading dot is allowed, so ".png" and "png" name the same format; the name is resolved as
    // the extension of the file name "x." + name.
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(("x." + name).c_str());
    if (name.empty() || format == FIF_UNKNOWN)
        throw UsageError("unknown format \"" + settings.format + "\"");
    // The format must write standard bitmaps at 24 or 8 bits per pixel, the depths
    // PrepareForFormat produces.
    if (!FreeImage_FIFSupportsWriting(format) ||
        !FreeImage_FIFSupportsExportType(format, FIT_BITMAP) ||
        !(FreeImage_FIFSupportsExportBPP(format, 24) || FreeImage_FIFSupportsExportBPP(format, 8)))
        throw UsageError("FreeImage cannot write " + std::string(FreeImage_GetFormatFromFIF(format)) +
                         " files from 8-bit-per-channel pictures");

    OutputFormat output;
    output.format = format;
    output.extension = ExtensionFor(format, name);
    output.keepsAlpha = KeepsAlpha(format) && FreeImage_FIFSupportsExportBPP(format, 32);
    // A format that cannot take 24 bits gets its composites quantised to a palette by
    // PrepareForFormat.
    output.needsPalette = !FreeImage_FIFSupportsExportBPP(format, 24);
    // A negative compression means the library's default; 0 needs PNG_Z_NO_COMPRESSION because
    // flags of 0 are PNG_DEFAULT; a positive level is passed as the flags themselves.
    if (format == FIF_PNG)
        output.saveFlags = settings.pngCompression < 0   ? PNG_DEFAULT
                           : settings.pngCompression == 0 ? PNG_Z_NO_COMPRESSION
                                                          : settings.pngCompression;
    else if (UsesQuality(format))
        output.saveFlags = settings.quality;
    return output;
}

bool PrepareForFormat(Bitmap& composite, const OutputFormat& format) {
    if (format.keepsAlpha) return true;
    if (FreeImage_GetBPP(composite.get()) == 32) {
        // With FALSE any background stored in the bitmap is ignored and pixels are blended over
        // this white, giving 24 bits; fully transparent pixels come out white.
        RGBQUAD white = {255, 255, 255, 0};
        composite.reset(FreeImage_Composite(composite.get(), FALSE, &white, nullptr));
    } else if (FreeImage_GetBPP(composite.get()) != 24) {
        composite.reset(FreeImage_ConvertTo24Bits(composite.get()));
    }
    // Quantisation runs on the 24-bit result with Wu's method; a null result from any step makes
    // the function return false.
    if (composite && format.needsPalette)
        composite.reset(FreeImage_ColorQuantize(composite.get(), FIQ_WUQUANT));
    return composite != nullptr;
}

}  // namespace tovincli
