#include "tiff_shrink.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "grey_levels.h"
#include "library_messages.h"
#include "picture_stream.h"
#include "row_shrinker.h"

namespace tovincli {

namespace {

// The most any one buffer of the decode may take, libtiff's or ours. A sound
// photo's strips, tiles and rows need far less (a row of 256-pixel tiles of a
// 100 MP picture: 9 MB); a file that declares more is left to FreeImage,
// which has its own checks, rather than having a small file cost gigabytes.
constexpr tmsize_t kLargestBuffer = tmsize_t{64} << 20;

// Anything libtiff says about the file, warning or error, leaves the picture
// to FreeImage. The handlers belong to the one TIFF handle, so that threads
// reading other pictures share nothing; returning 1 keeps the message from
// libtiff's global handlers.
int NoteMessage(TIFF*, void* said, const char*, const char*, va_list) {
    *static_cast<bool*>(said) = true;
    return 1;
}

struct CloseTiff {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, CloseTiff>;

// Opened from a descriptor of its own at the file's start, without mapping
// it into memory: a mapped file's pages count against the process as it is read.
TiffHandle OpenTiff(const PictureSource& source, bool* said) {
    const int file = DescriptorAtStart(source.file);
    if (file < 0) return nullptr;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        close(file);
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLargestBuffer);
    TIFFOpenOptionsSetErrorHandlerExtR(options, &NoteMessage, said);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &NoteMessage, said);
    // libtiff closes the descriptor with the handle; one it could not open is left.
    TiffHandle tiff(TIFFFdOpenExt(file, source.name.c_str(), "rm", options));
    TIFFOpenOptionsFree(options);
    if (!tiff) close(file);
    return tiff;
}

// The kinds of picture read here, each as FreeImage's TIFF reader lays it out.
enum class Kind { None, Grey, Rgb, Rgba };

// The kind of the current directory's picture, or None where FreeImage's
// reading of it differs from plain rows of 8-bit samples (palettes, CMYK,
// YCbCr, other depths, signed or floating-point samples, separate planes,
// several extra samples, associated alpha), or may (old-style JPEG, a
// compression this libtiff does not decode, an orientation other than
// top-left).
Kind KindOf(TIFF* tiff) {
    uint16_t photometric = 0, samples = 0, bits = 0, format = 0, planes = 0, orientation = 0,
             compression = 0, extraCount = 0;
    uint16_t* extraKinds = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planes) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds))
        return Kind::None;
    if (bits != 8 || format != SAMPLEFORMAT_UINT || planes != PLANARCONFIG_CONTIG ||
        orientation != ORIENTATION_TOPLEFT || compression == COMPRESSION_OJPEG ||
        !TIFFIsCODECConfigured(compression))
        return Kind::None;
    if (photometric == PHOTOMETRIC_MINISBLACK && samples == 1 && extraCount == 0) return Kind::Grey;
    if (photometric != PHOTOMETRIC_RGB) return Kind::None;
    if (samples == 3 && extraCount == 0) return Kind::Rgb;
    if (samples == 4 && extraCount == 1 && extraKinds[0] == EXTRASAMPLE_UNASSALPHA) return Kind::Rgba;
    return Kind::None;
}

unsigned ChannelsOf(Kind kind) { return kind == Kind::Grey ? 1 : kind == Kind::Rgb ? 3 : 4; }

// FreeImage reads a second picture beside the first where the file has an
// EXIF directory and more pictures, or sub-directories (its thumbnail), and
// reports that picture's damage with the first's.
bool FreeImageReadsAThumbnail(TIFF* tiff) {
    uint64_t exifOffset = 0;
    uint16_t subCount = 0;
    uint64_t* subOffsets = nullptr;
    return (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifOffset) && !TIFFLastDirectory(tiff)) ||
           (TIFFGetField(tiff, TIFFTAG_SUBIFD, &subCount, &subOffsets) && subCount > 0);
}

// The resolution as FreeImage's TIFF reader sets it: 300 dpi where the file
// states none, inches where it states no unit, truncated after adding a half.
// False for a resolution no sound file states.
bool SetResolutionAsFreeImage(TIFF* tiff, FIBITMAP* bitmap) {
    float across = 300, down = 300;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &across);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &down);
    if (!(across >= 0 && across < 1e7f && down >= 0 && down < 1e7f)) return false;
    if (unit == RESUNIT_NONE && across > 0 && down > 0) unit = RESUNIT_INCH;
    if (unit == RESUNIT_INCH) {
        FreeImage_SetDotsPerMeterX(bitmap, static_cast<unsigned>(across / 0.0254 + 0.5));
        FreeImage_SetDotsPerMeterY(bitmap, static_cast<unsigned>(down / 0.0254 + 0.5));
    } else if (unit == RESUNIT_CENTIMETER) {
        FreeImage_SetDotsPerMeterX(bitmap, static_cast<unsigned>(across * 100.0 + 0.5));
        FreeImage_SetDotsPerMeterY(bitmap, static_cast<unsigned>(down * 100.0 + 0.5));
    }
    return true;
}

// TIFF stores red first; FreeImage's bitmaps blue first.
void SwapRedAndBlue(uint8_t* row, unsigned width, unsigned channels) {
    if (channels < 3) return;
    for (unsigned x = 0; x < width; ++x) std::swap(row[x * channels], row[x * channels + 2]);
}

// Where the rows go: into the shrinker, or straight into the bitmap.
class RowSink {
public:
    RowSink(FIBITMAP* bitmap, RowShrinker* shrinker, tovin::Size picture, unsigned channels)
        : bitmap_(bitmap), shrinker_(shrinker), picture_(picture), channels_(channels) {}
    void Add(uint8_t* row) {
        SwapRedAndBlue(row, picture_.width, channels_);
        if (shrinker_)
            shrinker_->AddRow(row);
        else
            std::copy_n(row, size_t{picture_.width} * channels_,
                        FreeImage_GetScanLine(bitmap_, picture_.height - 1 - added_));
        ++added_;
    }

private:
    FIBITMAP* bitmap_;
    RowShrinker* shrinker_;
    tovin::Size picture_;
    unsigned channels_;
    unsigned added_ = 0;
};

// A picture in strips, a row at a time: libtiff decodes each strip row by row,
// holding one row, however many rows a strip has.
bool ReadStrips(TIFF* tiff, tovin::Size picture, tmsize_t rowBytes, RowSink& sink) {
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint32_t y = 0; y < picture.height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) return false;
        sink.Add(row.data());
    }
    return true;
}

// A tiled picture, a row of tiles at a time: that row of tiles is held, never
// the whole picture. Tiles past the right edge give only their part inside.
bool ReadTiles(TIFF* tiff, tovin::Size picture, tmsize_t rowBytes, RowSink& sink) {
    uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) ||
        !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) || tileWidth == 0 || tileHeight == 0)
        return false;
    const tmsize_t tileBytes = TIFFTileSize(tiff), tileRowBytes = TIFFTileRowSize(tiff);
    const uint32_t bandHeight = std::min(tileHeight, picture.height);
    if (tileBytes <= 0 || tileRowBytes <= 0 || tileBytes > kLargestBuffer ||
        rowBytes > kLargestBuffer / bandHeight)
        return false;
    std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
    std::vector<uint8_t> band(static_cast<size_t>(rowBytes) * bandHeight);
    for (uint32_t top = 0; top < picture.height; top += tileHeight) {
        const uint32_t rows = std::min(tileHeight, picture.height - top);
        for (tmsize_t left = 0; left < rowBytes; left += tileRowBytes) {
            const uint32_t x = static_cast<uint32_t>(left / tileRowBytes) * tileWidth;
            if (TIFFReadTile(tiff, tile.data(), x, top, 0, 0) < 0) return false;
            const size_t width = static_cast<size_t>(std::min(tileRowBytes, rowBytes - left));
            for (uint32_t k = 0; k < rows; ++k)
                std::copy_n(tile.data() + k * tileRowBytes, width,
                            band.data() + k * rowBytes + left);
        }
        for (uint32_t k = 0; k < rows; ++k) sink.Add(band.data() + k * rowBytes);
    }
    return true;
}

// The decode proper; false leaves the picture to FreeImage.
bool ReadShrunk(TIFF* tiff, const bool& said, const RowShrink& shrink, DecodedPixels& decoded) {
    const Kind kind = KindOf(tiff);
    uint32_t width = 0, height = 0;
    if (said || kind == Kind::None || !TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
        FreeImageReadsAThumbnail(tiff))
        return false;
    const unsigned channels = ChannelsOf(kind);
    const tmsize_t rowBytes = TIFFScanlineSize(tiff);
    if (rowBytes != tmsize_t{width} * channels || rowBytes > kLargestBuffer) return false;

    const tovin::Size picture{width, height}, result = ShrunkSize(picture, shrink);
    Bitmap bitmap(AllocateEightBitChannels(result.width, result.height, channels));
    if (!bitmap || !SetResolutionAsFreeImage(tiff, bitmap.get())) return false;
    // The profile belongs to this directory: copied before any other is read.
    uint32_t profileSize = 0;
    const uint8_t* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile)
        decoded.iccProfile.assign(profile, profile + profileSize);

    const std::unique_ptr<RowShrinker> shrinker = MakeRowShrinker(shrink, bitmap.get(), picture, channels);
    RowSink sink(bitmap.get(), shrinker.get(), picture, channels);
    const bool read = TIFFIsTiled(tiff) ? ReadTiles(tiff, picture, rowBytes, sink)
                                        : ReadStrips(tiff, picture, rowBytes, sink);
    if (!read || said) return false;
    // FreeImage reads the EXIF directory too, and reports what libtiff says of it.
    uint64_t exifOffset = 0;
    if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifOffset) &&
        (!TIFFReadEXIFDirectory(tiff, exifOffset) || said))
        return false;
    decoded.pixels = std::move(bitmap);
    return true;
}

}  // namespace

RowDecodeOutcome DecodeTiff(const PictureSource& source, const Reduction& reduction,
                            DecodedPixels& decoded, std::string&) {
    const RowShrink shrink = RowShrinkFor(reduction, false);
    // Messages libtiff sends its global handlers all the same (tovin catches
    // them per thread) leave the picture to FreeImage too.
    ClearCaughtMessages();
    bool said = false;
    DecodedPixels shrunk;
    try {
        const TiffHandle tiff = OpenTiff(source, &said);
        if (!tiff || !ReadShrunk(tiff.get(), said, shrink, shrunk))
            return RowDecodeOutcome::LeftToFreeImage;
    } catch (const std::bad_alloc&) {
        // FreeImage's decode says so in its words, as for any picture.
        return RowDecodeOutcome::LeftToFreeImage;
    }
    if (said || !CaughtMessages().empty()) return RowDecodeOutcome::LeftToFreeImage;
    decoded.pixels = std::move(shrunk.pixels);
    decoded.iccProfile = std::move(shrunk.iccProfile);
    decoded.messages.clear();
    return RowDecodeOutcome::Decoded;
}

}  // namespace tovincli
