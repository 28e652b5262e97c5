/*
 * Runs the steps of reading one picture. It checks the open file and its header size, reads its
 * metadata, has a decoder give the pixels, judges what the decoder said, then brings the pixels to
 * 8 bits per channel, sRGB and upright. ReadOpenPicture calls OpenPicture, ReadMetadata,
 * DecodeReduced or DecodeFully, JudgeDamage and MakeViewable in that order, each writing into the
 * same Picture and reason, and the first failure stops the rest. Both ReadPicture overloads wrap
 * that run so that running out of memory fails the one picture with a reason instead of throwing.
 */
#include "pictures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "colour.h"
#include "freeimage_decode.h"
#include "grey_levels.h"
#include "heif_reader.h"
#include "input_file.h"
#include "library_messages.h"
#include "orientation.h"
#include "picture_stream.h"
#include "png_data_size.h"
#include "reduced_decode.h"
#include "text.h"

namespace tovincli {

namespace {

// 16-bit greyscale as 8 bits: the high byte of each sample, or the samples
// themselves when they all fit in 8 bits (8-bit data stored in 16-bit files),
// which would otherwise come out black.
FIBITMAP* Grey16To8(FIBITMAP* picture) {
    // A first pass finds the largest sample. Above 255 means the data uses the 16-bit range, so
    // FreeImage converts it; otherwise the samples are copied as they are, so a largest of 200
    // stays 200.
    const unsigned width = FreeImage_GetWidth(picture);
    const unsigned height = FreeImage_GetHeight(picture);
    uint16_t largest = 0;
    for (unsigned row = 0; row < height; ++row) {
        const auto* samples = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(picture, row));
        for (unsigned x = 0; x < width; ++x) largest = std::max(largest, samples[x]);
    }
    if (largest > 255) return FreeImage_ConvertTo8Bits(picture);

    FIBITMAP* grey = AllocateGreyLevels(width, height);
    if (!grey) return nullptr;
    for (unsigned row = 0; row < height; ++row) {
        const auto* samples = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(picture, row));
        BYTE* line = FreeImage_GetScanLine(grey, row);
        // Every sample is at most 255 here, so the cast keeps its value.
        for (unsigned x = 0; x < width; ++x) line[x] = static_cast<BYTE>(samples[x]);
    }
    return grey;
}

// Floating-point samples all within 0-1 (as most programs write them) are the
// picture itself, scaled to 0-255; null when some lie outside (high dynamic
// range), which is left to tone mapping.
FIBITMAP* UnitFloatTo8(FIBITMAP* picture) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(picture);
    // Only FIT_FLOAT, FIT_RGBF and FIT_RGBAF reach this function, so anything but the first two
    // has four channels.
    const unsigned channels = type == FIT_FLOAT ? 1 : type == FIT_RGBF ? 3 : 4;
    const unsigned width = FreeImage_GetWidth(picture), height = FreeImage_GetHeight(picture);
    for (unsigned row = 0; row < height; ++row) {
        const auto* samples = reinterpret_cast<const float*>(FreeImage_GetScanLine(picture, row));
        // The negated test also turns down NaN, which fails both comparisons, so such a picture
        // goes on to tone mapping or stretching.
        for (unsigned i = 0; i < width * channels; ++i)
            if (!(samples[i] >= 0.0f && samples[i] <= 1.0f)) return nullptr;
    }
    FIBITMAP* standard = AllocateEightBitChannels(width, height, channels);
    if (!standard) return nullptr;
    // Float pictures keep R, G, B in that order; 8-bit ones in FreeImage's.
    static const unsigned kTarget[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
    for (unsigned row = 0; row < height; ++row) {
        const auto* samples = reinterpret_cast<const float*>(FreeImage_GetScanLine(picture, row));
        BYTE* line = FreeImage_GetScanLine(standard, row);
        // Each sample is scaled and rounded: 0.5 gives 128 and 1.0 gives 255.5, truncated to 255.
        // Grey goes to offset 0, and colour samples go to FreeImage's byte position for their
        // channel.
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                line[x * channels + (channels == 1 ? 0 : kTarget[c])] =
                    static_cast<BYTE>(samples[x * channels + c] * 255.0f + 0.5f);
    }
    return standard;
}

// Named for error messages; FIT_BITMAP and any type not listed give "unknown".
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
    // Below a million the count is exact, so 2048 gives "2048 pixels". Below 100 MP one decimal is
    // kept (24,600,000 gives "24.6 MP"), and above that none (268,435,456 gives "268 MP").
    if (pixels < 1000000)
        std::snprintf(text, sizeof text, "%llu pixels", static_cast<unsigned long long>(pixels));
    else if (megapixels < 100)
        std::snprintf(text, sizeof text, "%.1f MP", megapixels);
    else
        std::snprintf(text, sizeof text, "%.0f MP", megapixels);
    return text;
}

// The format by the file's first bytes, read from its start.
FREE_IMAGE_FORMAT FileTypeOf(int file) {
    // FreeImage's signature check reads through a stream over a duplicate at the file's start. The
    // stream closes on return and file stays open, and a refused duplicate reads as an unknown
    // format.
    const Stream stream = StreamOf(file);
    if (!stream) return FIF_UNKNOWN;
    FreeImageIO io = StreamIo();
    return FreeImage_GetFileTypeFromHandle(&io, stream.get(), 0);
}

}  // namespace

// Every case makes a new bitmap, FIT_BITMAP included through a clone, so the caller's picture is
// never unloaded here.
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
            converted = UnitFloatTo8(picture);
            // Only when some sample lies outside 0-1 is the Drago tone-mapping operator used.
            if (!converted) converted = FreeImage_ToneMapping(picture, FITMO_DRAGO03);
            break;
        case FIT_FLOAT:
            converted = UnitFloatTo8(picture);
            // Greyscale floats out of range are stretched from their own range instead.
            if (!converted) converted = FreeImage_ConvertToStandardType(picture, TRUE);
            break;
        case FIT_INT16: case FIT_UINT32: case FIT_INT32: case FIT_DOUBLE:
            // samples without a fixed range: their own range stretched to 0..255
            converted = FreeImage_ConvertToStandardType(picture, TRUE);
            break;
        // FIT_COMPLEX and unlisted types leave converted null and so fail below.
        default:
            break;
    }
    // A conversion that gave some other type is also refused and its bitmap unloaded, so only
    // FIT_BITMAP leaves here. The reason names the type, as in "its complex-valued pixels cannot
    // be converted to 8 bits per channel".
    if (!converted || FreeImage_GetImageType(converted) != FIT_BITMAP) {
        if (converted) FreeImage_Unload(converted);
        reason = WithCaughtMessages(std::string("its ") + PixelTypeName(type) +
                                    " pixels cannot be converted to 8 bits per channel");
        return nullptr;
    }
    return Bitmap(converted);
}

std::string PixelTypeWithArticle(FREE_IMAGE_TYPE type) {
    const std::string name = PixelTypeName(type);
    // Of all the names PixelTypeName gives, only "unknown" starts with a vowel, so it alone takes
    // "an".
    return (name == "unknown" ? "an " : "a ") + name;
}

std::string OversizeReason(unsigned width, unsigned height, uint64_t maxPixels) {
    // The product is taken in 64 bits, so 100000 x 100000 gives 10^10 without wrapping. A zero
    // side (size unknown) gives 0 pixels and is never refused, and neither is any size when
    // maxPixels is 0.
    const uint64_t pixels = uint64_t{width} * height;
    if (maxPixels == 0 || pixels <= maxPixels) return {};
    return std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
           DescribePixelCount(pixels) + "), more than the limit of " +
           DescribePixelCount(maxPixels) + " (--max-pixels raises it)";
}

bool OpenPicture(int file, const std::string& name, uint64_t maxPixels, PictureSource& source,
                 std::string& reason) {
    struct stat info;
    // fstat on the descriptor checks the file that was actually opened, with the system's text as
    // the reason.
    if (fstat(file, &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        reason = "is a folder, not a picture";
        return false;
    }
    // Only a regular file is judged empty by its size; other kinds of file go on to the format
    // checks.
    if (S_ISREG(info.st_mode) && info.st_size == 0) {
        reason = "the file is empty";
        return false;
    }
    // source is reset first, so an early return true leaves no width or height from an earlier
    // use.
    source = PictureSource{};
    source.file = file;
    source.name = name;
    if (IsHeifFile(file)) {
        source.heif = true;
        // When the HEIF size cannot be read, width and height stay 0 and the file is still
        // accepted, which skips the oversize check below.
        if (!ReadHeifSize(file, source.width, source.height)) return true;  // the decoder says why
    } else {
        FREE_IMAGE_FORMAT format = FileTypeOf(file);
        // Older Targa files carry no signature; only their extension tells.
        if (format == FIF_UNKNOWN && FreeImage_GetFIFFromFilename(name.c_str()) == FIF_TARGA)
            format = FIF_TARGA;
        // A format FreeImage knows but cannot read is refused like an unknown one.
        if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
            reason = WithCaughtMessages("not a picture format FreeImage reads");
            return false;
        }
        source.format = format;
        // A PNG with a chunk running past the end before any image data is refused before its
        // header size is even read.
        if (format == FIF_PNG) {
            if (std::string refusal = PngChunkPastEndRefusal(file); !refusal.empty()) {
                reason = std::move(refusal);
                return false;
            }
        }
        // A header that cannot be read alone is left to the whole read to explain.
        if (!ReadHeaderSize(file, format, source.width, source.height)) return true;
    }
    if (const std::string oversize = OversizeReason(source.width, source.height, maxPixels);
        !oversize.empty()) {
        reason = "the picture is " + oversize;
        return false;
    }
    // Within the limit, a PNG too small for its rows would still cost the
    // whole allocation and decode before libpng ran out of data.
    if (source.format == FIF_PNG) {
        if (std::string shortfall = PngDataShortfall(file); !shortfall.empty()) {
            reason = std::move(shortfall);
            return false;
        }
    }
    return true;
}

PictureMetadata ReadMetadata(const PictureSource& source) {
    // Both readers take the descriptor, not the name, so the metadata comes from the same checked
    // file.
    return source.heif ? ReadHeifMetadata(source.file) : ReadFileMetadata(source.file);
}

Damage ClassifyDecoderMessage(const std::string& message) {
    // Matching ignores case: the message is lowered once and every pattern below is in lower case.
    const std::string lower = AsciiLower(message);
    // libpng's remarks on ancillary chunks (a profile it finds odd...) say
    // nothing about the pixels.
    static const char* const kAncillary[] = {"iccp:", "srgb:", "chrm:", "gama:", "text:",
                                             "ztxt:", "itxt:", "time:", "phys:", "exif:"};
    // Chunk prefixes are tried first and only at the message's start, so "iCCP: invalid profile"
    // stays a Warning although it contains "invalid".
    for (const char* chunk : kAncillary)
        if (lower.rfind(chunk, 0) == 0) return Damage::Warning;
    static const char* const kTruncatedOrCorrupt[] = {
        "premature end", "truncat", "unexpected end", "end of file", "read error", "not enough",
        "corrupt", "extraneous bytes", "bogus", "bad adaptive filter", "crc error",
        "invalid", "huffman", "decompression error", "out of data"};
    // Any of these words anywhere makes the message Truncated, as in "Premature end of JPEG file".
    // They are tried before "warning", so "warning: corrupt data" counts as Truncated.
    for (const char* words : kTruncatedOrCorrupt)
        if (lower.find(words) != std::string::npos) return Damage::Truncated;
    if (lower.find("warning") != std::string::npos) return Damage::Warning;
    // A message matching nothing above is an Error.
    return Damage::Error;
}

Damage ClassifyDecoderMessages(const std::string& messages) {
    // Damage is ordered None < Warning < Error < Truncated, so std::max keeps the worst; empty
    // messages give None.
    Damage worst = Damage::None;
    size_t start = 0;
    while (start < messages.size()) {
        // For "a; b" the first piece runs from 0 to 1 ("a"), then start skips the two-character
        // separator to 3 and the last piece runs to the end ("b").
        size_t end = messages.find("; ", start);
        if (end == std::string::npos) end = messages.size();
        worst = std::max(worst, ClassifyDecoderMessage(messages.substr(start, end - start)));
        start = end + 2;
    }
    return worst;
}

std::string JudgeDamage(const std::string& messages, FailOn failOn) {
    const Damage damage = ClassifyDecoderMessages(messages);
    // Each FailOn maps to the least damage that refuses; any other value maps to None, which never
    // refuses.
    const Damage refusedFrom = failOn == FailOn::Truncated ? Damage::Truncated
                               : failOn == FailOn::Error   ? Damage::Error
                               : failOn == FailOn::Warning ? Damage::Warning
                                                           : Damage::None;
    // Damage below the threshold passes: with FailOn::Error a Warning is accepted and a Truncated
    // file refused.
    if (refusedFrom == Damage::None || damage < refusedFrom) return {};
    const char* what = damage == Damage::Truncated ? "the file is truncated or corrupt"
                       : damage == Damage::Error   ? "its decoder reported an error"
                                                   : "its decoder warned";
    // The text names the worst damage found, followed by all of the decoder's messages.
    return std::string(what) + ": " + messages + " (--fail-on none frames what can be decoded)";
}

bool MakeViewable(DecodedPixels& decoded, PictureMetadata& metadata, RenderingIntent intent,
                  Bitmap& viewable, std::string& colourWarning, std::string& reason) {
    // The pixels are taken out of decoded, while its storage stays there for the caller to keep.
    Bitmap pixels = std::move(decoded.pixels);
    // The embedded profile; without one, Adobe RGB where the EXIF says so
    // (a camera's Adobe RGB mode), else none: sRGB.
    const std::vector<uint8_t>& profile =
        !metadata.iccProfile.empty()                ? metadata.iccProfile
        : !decoded.iccProfile.empty()               ? decoded.iccProfile
        : ExifSaysAdobeRgb(metadata.exif) ? AdobeRgbProfileBytes()
                                                    : decoded.iccProfile;
    ColourOutcome colour;
    // 16-bit samples are converted as they are, so that no level is lost.
    const bool sixteenBits = HasSixteenBitSamples(pixels.get());
    if (sixteenBits && !ConvertToSrgb(pixels, profile, intent, colour, reason)) return false;
    if (FreeImage_GetImageType(pixels.get()) != FIT_BITMAP) {
        // Assigning the new standard bitmap releases the one it replaces.
        pixels = ToStandardBitmap(pixels.get(), reason);
        if (!pixels) return false;
    }
    if (!sixteenBits && !ConvertToSrgb(pixels, profile, intent, colour, reason)) return false;
    // The colour result is handed out through the metadata and colourWarning, and ReadOpenPicture
    // decides whether a warning refuses the picture.
    metadata.convertedToSrgb = colour.converted;
    colourWarning = colour.note;
    // Orientation 1 leaves the pixels as they are. It is used when the decoder already turned
    // them, so they are not turned twice.
    viewable = Upright(std::move(pixels), decoded.upright ? 1 : metadata.orientation);
    if (!viewable) {
        reason = "no memory to turn the picture upright";
        return false;
    }
    return true;
}


namespace {

bool ReadOpenPicture(int file, const std::string& name, const ReadSettings& settings,
                     Picture& picture, std::string& reason) {
    PictureSource source;
    if (!OpenPicture(file, name, settings.maxPixels, source, reason)) return false;
    // A share is taken only for whole decodes with a budget to take from, and Take may block until
    // other workers give theirs back. It uses the header size, so a picture of unknown size takes
    // 0. On any later false return the share stays in picture until the caller drops or resets it.
    if (settings.wholeDecodes && !settings.shrink)
        picture.wholeDecodeShare = settings.wholeDecodes->Take(uint64_t{source.width} * source.height);
    // Metadata is read before decoding because DecodeReduced needs the orientation.
    picture.metadata = ReadMetadata(source);
    DecodedPixels decoded;
    if (!(settings.shrink ? DecodeReduced(source, picture.metadata.orientation, *settings.shrink,
                                          decoded, reason)
                          : DecodeFully(source, decoded, reason)))
        return false;
    // Formats read only whole are held to the same limit once read.
    if (const std::string oversize = OversizeReason(FreeImage_GetWidth(decoded.pixels.get()),
                                                    FreeImage_GetHeight(decoded.pixels.get()),
                                                    settings.maxPixels);
        !oversize.empty()) {
        reason = "the picture is " + oversize;
        return false;
    }
    // Damage is judged after the size check, so an oversized result is refused for its size even
    // if the decoder also complained.
    if (std::string refusal = JudgeDamage(decoded.messages, settings.failOn); !refusal.empty()) {
        reason = std::move(refusal);
        return false;
    }
    // The resolution is read from decoded.pixels here because MakeViewable moves them out.
    picture.resolution =
        PictureResolution(decoded.pixels.get(), picture.metadata.exif, picture.metadata.orientation);
    if (!MakeViewable(decoded, picture.metadata, settings.intent, picture.pixels,
                      picture.colourWarning, reason))
        return false;
    // Colours that could not be converted are a warning, like a decoder's.
    if (!picture.colourWarning.empty() && settings.failOn == FailOn::Warning) {
        // A colour warning refuses the picture only under FailOn::Warning; otherwise it stays on
        // the picture for one warning line.
        reason = picture.colourWarning + ", so its colours cannot be brought to sRGB (refused "
                 "by --fail-on warning)";
        return false;
    }
    // storage is moved last, once picture holds the pixels that may lie in it.
    picture.storage = std::move(decoded.storage);
    return true;
}

// Memory running out while one picture is read fails that picture, not the
// run (an exception would end a worker, and with it tovin).
template <typename Read>
bool FailingForLackOfMemory(Picture& picture, std::string& reason, const Read& read) {
    // Only std::bad_alloc is caught; other exceptions pass through.
    try {
        return read();
    } catch (const std::bad_alloc&) {
        // Resetting picture frees the bitmaps made so far and gives back its budget share, since a
        // PixelShare returns its pixels when destroyed.
        picture = Picture();
        reason = "not enough memory to read it";
        return false;
    }
}

}  // namespace

bool ReadPicture(int file, const std::string& name, const ReadSettings& settings, Picture& picture,
                 std::string& reason) {
    return FailingForLackOfMemory(picture, reason, [&] {
        return ReadOpenPicture(file, name, settings, picture, reason);
    });
}

bool ReadPicture(const std::string& path, const ReadSettings& settings, Picture& picture,
                 std::string& reason) {
    return FailingForLackOfMemory(picture, reason, [&] {
        // input lives inside the lambda, so the opened file is closed when the lambda returns,
        // after every step has read it.
        InputFile input;
        if (!OpenInput(InputLocation(path), input, reason)) return false;
        // Only the last path component is passed as name, which is enough for the Targa extension
        // check.
        return ReadOpenPicture(input.file.get(), std::filesystem::path(path).filename().string(),
                               settings, picture, reason);
    });
}

Bitmap LoadPicture(const std::string& path, uint64_t maxPixels, std::string& reason) {
    Picture picture;
    // Default settings apart from the limit. Only the pixels are returned, and the rest of the
    // Picture is released here.
    ReadSettings settings;
    settings.maxPixels = maxPixels;
    if (!ReadPicture(path, settings, picture, reason)) return nullptr;
    return std::move(picture.pixels);
}

}  // namespace tovincli
