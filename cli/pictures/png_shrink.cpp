#include "png_shrink.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "grey_levels.h"
#include "picture_stream.h"
#include "png_read_limits.h"
#include "row_shrinker.h"

namespace tovincli {

namespace {

// libpng's errors end the decode through a jump; its warnings only end it
// once the row in hand is done. Either leaves the picture to FreeImage.
struct ReadState {
    bool warned = false;
};

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void OnWarning(png_structp png, png_const_charp) {
    static_cast<ReadState*>(png_get_error_ptr(png))->warned = true;
}

// FreeImage's PNG reader corrects a file's gamma for a screen of 2.2.
constexpr double kScreenGamma = 2.2;

// Everything libpng or the error jump may leave behind, released at the end.
// Plain data only: the jump skips destructors.
struct Resources {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FIBITMAP* bitmap = nullptr;
    uint8_t* row = nullptr;
    RowShrinker* shrinker = nullptr;
};

void Release(Resources& held, bool keepBitmap) {
    png_destroy_read_struct(&held.png, held.info ? &held.info : nullptr, nullptr);
    std::free(held.row);
    delete held.shrinker;
    if (!keepBitmap && held.bitmap) FreeImage_Unload(held.bitmap);
}

// The decode proper; false leaves the picture to FreeImage.
bool ReadShrunk(std::FILE* file, int source, const RowShrink& shrink, ReadState* state, Resources* held,
                DecodedPixels& decoded) {
    held->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, &OnError, &OnWarning);
    if (!held->png) return false;
    held->info = png_create_info_struct(held->png);
    if (!held->info) return false;
    if (setjmp(png_jmpbuf(held->png))) return false;

    png_structp png = held->png;
    png_infop info = held->info;
    png_init_io(png, file);
    LimitPngReading(png, source);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool greyLevels = !(colourType & PNG_COLOR_MASK_COLOR);
    if (state->warned || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
        (depth == 16 && greyLevels))
        return false;
    double fileGamma = 0;
    if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, kScreenGamma, fileGamma);
    const bool transparencyChunk = png_get_valid(png, info, PNG_INFO_tRNS);
    // 16-bit RGB(A) is kept at 16 bits, as FreeImage's whole decode keeps it
    // (RGB16 or RGBA16, red first), so that the colour conversion gets every
    // level; with a tRNS chunk FreeImage's reading differs, and it is left to it.
    const bool sixteen = depth == 16;
    if (sixteen && transparencyChunk) return false;
    png_set_expand(png);  // palettes to RGB, grey levels under 8 bits to 8, tRNS to alpha
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || transparencyChunk;
    if (greyLevels && alpha) png_set_gray_to_rgb(png);  // FreeImage reads grey with alpha as RGBA
    if (sixteen) png_set_swap(png);  // the machine's order, as FreeImage keeps 16-bit samples
    else png_set_bgr(png);
    png_read_update_info(png, info);
    const unsigned channels = png_get_channels(png, info);
    const unsigned bytesPerSample = sixteen ? 2 : 1;
    if (png_get_bit_depth(png, info) != 8 * bytesPerSample ||
        !(channels == 1 || channels == 3 || channels == 4) || (sixteen && channels == 1))
        return false;

    const tovin::Size picture{width, height}, result = ShrunkSize(picture, shrink);
    held->bitmap = sixteen ? FreeImage_AllocateT(channels == 4 ? FIT_RGBA16 : FIT_RGB16,
                                                 result.width, result.height)
                           : AllocateEightBitChannels(result.width, result.height, channels);
    held->row = static_cast<uint8_t*>(std::malloc(size_t{width} * channels * bytesPerSample));
    if (!held->bitmap || !held->row) return false;
    held->shrinker = MakeRowShrinker(shrink, held->bitmap, picture, channels, bytesPerSample).release();
    for (png_uint_32 y = 0; y < height; ++y) {
        if (held->shrinker) {
            png_read_row(png, held->row, nullptr);
            held->shrinker->AddRow(held->row);
        } else {
            png_read_row(png, FreeImage_GetScanLine(held->bitmap, height - 1 - y), nullptr);
        }
    }
    png_read_end(png, nullptr);
    if (state->warned) return false;

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) && profile)
        decoded.iccProfile.assign(profile, profile + profileSize);
    return true;
}

}  // namespace

RowDecodeOutcome DecodePng(const PictureSource& source, const Reduction& reduction,
                           DecodedPixels& decoded, std::string&) {
    const RowShrink shrink = RowShrinkFor(reduction, false);
    std::FILE* file = StreamOf(source.file).release();
    if (!file) return RowDecodeOutcome::LeftToFreeImage;
    ReadState state;
    Resources held;
    DecodedPixels shrunk;
    bool read = false;
    try {
        read = ReadShrunk(file, source.file, shrink, &state, &held, shrunk);
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        Release(held, false);
        throw;
    }
    std::fclose(file);
    Release(held, read);
    if (!read) return RowDecodeOutcome::LeftToFreeImage;
    decoded.pixels.reset(held.bitmap);
    decoded.iccProfile = std::move(shrunk.iccProfile);
    decoded.messages.clear();
    return RowDecodeOutcome::Decoded;
}

}  // namespace tovincli
