/*
 * Reads HEIF and AVIF pictures from an open descriptor through libheif's reader callbacks. A
 * HeifFile holds the descriptor, a read position and the size taken from fstat. Each entry point
 * opens a fresh context on it with OpenPrimary before asking the primary picture for its size,
 * metadata or pixels. Callers declare the HeifFile, then the context, then the handle, so they are
 * destroyed in reverse: the context is freed before the file it reads from. Metadata gathers EXIF,
 * XMP and a colour profile, turning a numeric nclx description into an ICC profile. Decoding asks
 * libheif for interleaved RGB(A), 16-bit for deeper samples, and writes rows bottom-up into a
 * FreeImage bitmap or feeds them to a row shrinker.
 */
#include "heif_reader.h"

#include <libheif/heif.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "colour.h"
#include "heif_pointers.h"
#include "row_shrinker.h"

namespace tovincli {

namespace {

// The picture's open file as libheif reads it, by position; it must outlive
// the context reading it.
struct HeifFile {
    // Read only with pread, so position is this reader's own and the descriptor's offset is never
    // moved; the descriptor is not closed here.
    int file;
    int64_t position = 0;
    // Set by OpenPrimary from fstat, or 0 when fstat fails; in that case any seek past 0 and any
    // wait for more than 0 bytes fail.
    int64_t size = 0;
};

int64_t HeifPosition(void* data) { return static_cast<HeifFile*>(data)->position; }

// Returns 0 only when all size bytes arrived, retrying on EINTR. An error or end of file part way
// returns 1, with position already advanced by what was read.
int HeifRead(void* into, size_t size, void* data) {
    HeifFile& heif = *static_cast<HeifFile*>(data);
    for (size_t read = 0; read < size;) {
        const ssize_t count = pread(heif.file, static_cast<char*>(into) + read, size - read,
                                    static_cast<off_t>(heif.position));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return 1;
        read += static_cast<size_t>(count);
        heif.position += count;
    }
    return 0;
}

// A seek to exactly the size (the end) is allowed; a negative position or one beyond the size
// returns 1 and leaves position unchanged.
int HeifSeek(int64_t position, void* data) {
    HeifFile& heif = *static_cast<HeifFile*>(data);
    if (position < 0 || position > heif.size) return 1;
    heif.position = position;
    return 0;
}

// The file is taken as complete: any size up to the fstat size counts as reached, and any larger
// one as past the end, without waiting.
heif_reader_grow_status HeifWaitForSize(int64_t size, void* data) {
    return size <= static_cast<HeifFile*>(data)->size ? heif_reader_grow_status_size_reached
                                                      : heif_reader_grow_status_size_beyond_eof;
}

// Reader API version 1, with the callbacks in the struct's order: position, read, seek, wait for
// size.
constexpr heif_reader kHeifReader{1, &HeifPosition, &HeifRead, &HeifSeek, &HeifWaitForSize};

// The primary picture's handle; null with libheif's words in reason.
HeifHandle OpenPrimary(HeifFile& file, HeifContext& context, std::string& reason) {
    struct stat info;
    // The size must be set before reading starts, because the seek and wait callbacks check
    // against it.
    file.size = fstat(file.file, &info) == 0 ? info.st_size : 0;
    // The context goes into the caller's holder so that it outlives the handle returned, which
    // depends on it.
    context.reset(heif_context_alloc());
    heif_error error = heif_context_read_from_reader(context.get(), &kHeifReader, &file, nullptr);
    heif_image_handle* handle = nullptr;
    // The handle is asked for only when reading succeeded; the message of whichever step failed
    // goes into reason.
    if (error.code == heif_error_Ok) error = heif_context_get_primary_image_handle(context.get(), &handle);
    if (error.code != heif_error_Ok) {
        reason = std::string("cannot be read as HEIF (") + error.message + ")";
        return nullptr;
    }
    return HeifHandle(handle);
}

std::vector<uint8_t> MetadataBlock(heif_image_handle* handle, const char* type,
                                   const char* contentType) {
    // At most eight blocks of the type are listed and the rest are not looked at. The first one
    // whose content type matches (any type when contentType is null) and whose bytes can be read
    // is returned; empty when none qualifies.
    heif_item_id ids[8];
    const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids, 8);
    for (int i = 0; i < count; ++i) {
        if (contentType &&
            std::strcmp(heif_image_handle_get_metadata_content_type(handle, ids[i]), contentType) != 0)
            continue;
        std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle, ids[i]));
        if (heif_image_handle_get_metadata(handle, ids[i], block.data()).code == heif_error_Ok)
            return block;
    }
    return {};
}

// The profile for HEIF's numeric colour description, when it is not sRGB's
// (BT.709 primaries) and its curve is one of the plain ones; HDR curves (PQ,
// HLG) are left alone. Empty otherwise.
std::vector<uint8_t> ProfileForNclx(const heif_color_profile_nclx& nclx) {
    // The chromaticities are always copied; whether a profile is made depends on the curve and
    // primaries checked below.
    ColourDescription description{nclx.color_primary_red_x,   nclx.color_primary_red_y,
                                  nclx.color_primary_green_x, nclx.color_primary_green_y,
                                  nclx.color_primary_blue_x,  nclx.color_primary_blue_y,
                                  nclx.color_primary_white_x, nclx.color_primary_white_y};
    switch (nclx.transfer_characteristics) {
        case heif_transfer_characteristic_IEC_61966_2_1:
        case heif_transfer_characteristic_ITU_R_BT_709_5:
        case heif_transfer_characteristic_ITU_R_BT_601_6:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        // Each of these curves, unspecified included, is described with the sRGB curve.
        case heif_transfer_characteristic_unspecified:
            description.curve = TransferCurve::Srgb;
            break;
        case heif_transfer_characteristic_linear: description.curve = TransferCurve::Linear; break;
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
            description.curve = TransferCurve::Gamma22;
            break;
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
            description.curve = TransferCurve::Gamma28;
            break;
        default: return {};
    }
    const bool srgbPrimaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               nclx.color_primaries == heif_color_primaries_unspecified;
    // Example: BT.709 primaries with the BT.709 curve give empty, so there is nothing to convert.
    // BT.2020 primaries with the same curve give a profile with BT.2020 chromaticities and the
    // sRGB curve. Unspecified primaries count as BT.709.
    if (srgbPrimaries && description.curve == TransferCurve::Srgb) return {};
    return ProfileFor(description);
}

}  // namespace

bool IsHeifFile(int file) {
    // Reads up to 64 bytes from the start. A read of fewer than 12 bytes never counts as HEIF, and
    // only a type libheif says it supports is accepted.
    uint8_t start[64] = {};
    const ssize_t count = pread(file, start, sizeof start, 0);
    return count >= 12 && heif_check_filetype(start, static_cast<int>(count)) == heif_filetype_yes_supported;
}

bool ReadHeifSize(int file, unsigned& width, unsigned& height) {
    // Position and size start at zero; OpenPrimary sets the size before reading.
    HeifFile heif{file};
    HeifContext context;
    std::string reason;
    const HeifHandle handle = OpenPrimary(heif, context, reason);
    if (!handle) return false;
    width = static_cast<unsigned>(heif_image_handle_get_width(handle.get()));
    height = static_cast<unsigned>(heif_image_handle_get_height(handle.get()));
    return true;
}

PictureMetadata ReadHeifMetadata(int file) {
    PictureMetadata metadata;
    HeifFile heif{file};
    HeifContext context;
    std::string reason;
    const HeifHandle handle = OpenPrimary(heif, context, reason);
    if (!handle) return metadata;
    // HEIF's EXIF block starts with the offset of the TIFF header in it.
    const std::vector<uint8_t> exif = MetadataBlock(handle.get(), "Exif", nullptr);
    // Example: leading bytes 00 00 00 06 give an offset of 6, so the TIFF header sits at byte 10
    // and size − 10 bytes are passed on. An offset at or past size − 4 drops the EXIF.
    if (exif.size() > 4) {
        const size_t offset = size_t{exif[0]} << 24 | size_t{exif[1]} << 16 |
                              size_t{exif[2]} << 8 | exif[3];
        if (offset < exif.size() - 4) AddExifBlock(metadata, exif.data() + 4 + offset, exif.size() - 4 - offset);
    }
    // XMP is stored as a mime item with the RDF content type; when none is found, a size of 0 is
    // passed on.
    const std::vector<uint8_t> xmp = MetadataBlock(handle.get(), "mime", "application/rdf+xml");
    AddXmpPacket(metadata, xmp.data(), xmp.size());
    const heif_color_profile_type profileType = heif_image_handle_get_color_profile_type(handle.get());
    // Either kind of embedded ICC profile is copied raw. A failed read clears the copy so that no
    // partial profile is kept.
    if (profileType == heif_color_profile_type_prof || profileType == heif_color_profile_type_rICC) {
        metadata.iccProfile.resize(heif_image_handle_get_raw_color_profile_size(handle.get()));
        if (heif_image_handle_get_raw_color_profile(handle.get(), metadata.iccProfile.data()).code !=
            heif_error_Ok)
            metadata.iccProfile.clear();
    } else if (profileType == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok && nclx)
            metadata.iccProfile = ProfileForNclx(*nclx);
        heif_nclx_color_profile_free(nclx);
    }
    // Reported as 1 whatever the EXIF says, matching DecodeHeif, which marks its pixels as already
    // upright.
    metadata.orientation = 1;
    return metadata;
}

namespace {

// libheif's interleaved RGB(A) row of 8-bit samples in FreeImage's channel order.
void ToFreeImageOrder(const uint8_t* from, unsigned width, unsigned channels, BYTE* to) {
    // from and to advance by the same channel count, so only the order within each pixel changes.
    // The FI_RGBA_* positions follow FreeImage's byte order on the platform.
    for (unsigned x = 0; x < width; ++x, from += channels, to += channels) {
        to[FI_RGBA_RED] = from[0];
        to[FI_RGBA_GREEN] = from[1];
        to[FI_RGBA_BLUE] = from[2];
        if (channels == 4) to[FI_RGBA_ALPHA] = from[3];
    }
}

}  // namespace

// Scales a sample of bits bits to the 16-bit range with rounding, mapping top = 2^bits − 1 to
// 65535; samples at or above top give 65535. Example at 10 bits: top is 1023, and sample 512 gives
// (512 × 65535 + 511) / 1023 = 33554431 / 1023 = 32800. Bits must be small enough for the shift;
// the callers here pass 9 to 16.
uint16_t WidenSample(uint16_t sample, int bits) {
    const uint32_t top = (1u << bits) - 1;
    if (sample >= top) return 65535;
    return static_cast<uint16_t>((uint32_t{sample} * 65535 + top / 2) / top);
}

namespace {

// libheif's interleaved row of samples of 9 to 16 bits (little-endian, as
// many bits as the picture's) as FreeImage's RGB16 or RGBA16 row: red first,
// each sample widened to 16 bits, so that the colour conversion gets every
// level the picture has.
void ToSixteenBits(const uint8_t* from, unsigned width, unsigned channels, int bits, uint16_t* to) {
    // Two bytes per sample, low byte first, and width × channels samples per row; from advances 2
    // bytes per sample while to advances one 16-bit sample.
    for (size_t i = 0; i < size_t{width} * channels; ++i, from += 2)
        to[i] = WidenSample(static_cast<uint16_t>(from[0] | from[1] << 8), bits);
}

}  // namespace

RowDecodeOutcome DecodeHeif(const PictureSource& source, const Reduction& reduction,
                            DecodedPixels& decoded, std::string& reason) {
    HeifFile heif{source.file};
    HeifContext context;
    const HeifHandle handle = OpenPrimary(heif, context, reason);
    if (!handle) return RowDecodeOutcome::Failed;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    // Samples of more than 8 bits (10-bit HEIC and AVIF) are kept at 16.
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    // Deep pictures are asked for as little-endian 16-bit interleaved samples, which ToSixteenBits
    // reads byte by byte; others as packed 8-bit RGB(A).
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decodedImage = nullptr;
    const heif_error error =
        heif_decode_image(handle.get(), &decodedImage, heif_colorspace_RGB, chroma, nullptr);
    // The image is placed in its holder before the error is checked, so whatever libheif returned
    // is released on every path.
    const HeifImage image(decodedImage);
    if (error.code != heif_error_Ok) {
        reason = std::string("cannot be decoded (") + error.message + ")";
        return RowDecodeOutcome::Failed;
    }
    int stride = 0;
    // stride is libheif's bytes per row, which can be more than width × channels × sample bytes,
    // so rows are addressed with it.
    const uint8_t* samples = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!samples || width <= 0 || height <= 0) {
        reason = "the picture has no pixels";
        return RowDecodeOutcome::Failed;
    }
    const unsigned channels = alpha ? 4 : 3;
    const tovin::Size picture{static_cast<unsigned>(width), static_cast<unsigned>(height)};
    const RowShrink shrink = RowShrinkFor(reduction, false);
    // A reduction is chosen for the size the container states, which libheif
    // gives; a picture of another size could not be kept as chosen.
    const bool shrinks = shrink.box > 1 || shrink.area.width > 0;
    if (shrinks && (picture.width != source.width || picture.height != source.height)) {
        reason = "cannot be decoded (its pixels are not of the size its container states)";
        return RowDecodeOutcome::Failed;
    }
    // The stored bits per sample, for example 10 for a 10-bit AVIF. A deep picture outside 9 to 16
    // bits is refused, because ToSixteenBits reads two bytes per sample.
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    if (deep && (bits <= 8 || bits > 16)) {
        reason = "cannot be decoded (samples of " + std::to_string(bits) + " bits)";
        return RowDecodeOutcome::Failed;
    }
    const tovin::Size result = ShrunkSize(picture, shrink);
    // Allocated at the shrunk size; a 16-bit type when the samples are deep, else 24 or 32 bits
    // per pixel.
    decoded.pixels.reset(deep ? FreeImage_AllocateT(alpha ? FIT_RGBA16 : FIT_RGB16, result.width, result.height)
                              : FreeImage_Allocate(result.width, result.height, channels * 8));
    if (!decoded.pixels) {
        reason = "no memory for the picture";
        return RowDecodeOutcome::Failed;
    }
    const unsigned sampleBytes = deep ? 2 : 1;
    const std::unique_ptr<RowShrinker> shrinker =
        MakeRowShrinker(shrink, decoded.pixels.get(), picture, channels, sampleBytes);
    // With a shrinker, each row is converted into this buffer of one full-width row and handed on.
    // Without one, the buffer stays empty and rows are written straight into the bitmap.
    std::vector<BYTE> row(shrinker ? size_t{picture.width} * channels * sampleBytes : 0);
    for (unsigned y = 0; y < picture.height; ++y) {
        BYTE* to = shrinker ? row.data() : FreeImage_GetScanLine(decoded.pixels.get(), picture.height - 1 - y);
        const uint8_t* from = samples + static_cast<size_t>(y) * stride;
        if (deep) ToSixteenBits(from, picture.width, channels, bits, reinterpret_cast<uint16_t*>(to));
        else ToFreeImageOrder(from, picture.width, channels, to);
        if (shrinker) shrinker->AddRow(to);
    }
    // Marked upright, matching the orientation 1 that ReadHeifMetadata reports.
    decoded.upright = true;
    return RowDecodeOutcome::Decoded;
}

}  // namespace tovincli
