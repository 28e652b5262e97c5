#include "png_writer.h"

#include <png.h>

#include <csetjmp>
#include <memory>

namespace tovincli {

namespace {

// Paeth (each byte predicted from its left, upper and upper-left neighbours)
// measured best at zlib level 1 on the bundled styles' composites: files within
// 0.1 % of those with every filter tried on every row, in 20-30 % less time.
// "Up" is faster still but its files are 2-5 % larger.
constexpr int kRowFilter = PNG_FILTER_PAETH;

struct PngOutput {
    std::vector<uint8_t>* bytes;
    std::string message;
};

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
    output->bytes->insert(output->bytes->end(), data, data + length);
}

void FlushNothing(png_structp) {}

void ReportPngError(png_structp png, png_const_charp message) {
    auto* output = static_cast<PngOutput*>(png_get_error_ptr(png));
    output->message = message ? message : "libpng failed";
    png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

}  // namespace

bool WritesAsPng(FIBITMAP* picture) {
    return picture && FreeImage_GetImageType(picture) == FIT_BITMAP && FreeImage_HasPixels(picture) &&
           (FreeImage_GetBPP(picture) == 24 || FreeImage_GetBPP(picture) == 32) &&
           FI_RGBA_RED == 2 && FI_RGBA_BLUE == 0;
}

bool WritePng(FIBITMAP* picture, int zlibLevel, std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    PngOutput output{&bytes, {}};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, ReportPngError, IgnorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        reason = "no memory to encode the result";
        return false;
    }
    // Nothing here needs destroying when libpng jumps back.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        reason = "libpng could not write it: " + output.message;
        return false;
    }
    const unsigned width = FreeImage_GetWidth(picture), height = FreeImage_GetHeight(picture);
    const bool alpha = FreeImage_GetBPP(picture) == 32;
    png_set_write_fn(png, &output, AppendBytes, FlushNothing);
    png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (const unsigned x = FreeImage_GetDotsPerMeterX(picture), y = FreeImage_GetDotsPerMeterY(picture);
        x > 0 && y > 0)
        png_set_pHYs(png, info, x, y, PNG_RESOLUTION_METER);
    png_set_compression_level(png, zlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, zlibLevel == 0 ? PNG_FILTER_NONE : kRowFilter);
    png_write_info(png, info);
    png_set_bgr(png);  // FreeImage keeps blue first
    for (unsigned row = 0; row < height; ++row)  // FreeImage's first row is the bottom one
        png_write_row(png, FreeImage_GetScanLine(picture, height - 1 - row));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace tovincli
