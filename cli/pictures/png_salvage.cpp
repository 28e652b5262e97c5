/*
 * Reads as many rows of a damaged PNG as libpng can deliver. SalvagePng opens a stream on the file
 * and hands ReadRows a SalvageState, which libpng's error and warning handlers fill with messages.
 * ReadRows decodes rows bottom-up into a FreeImage bitmap and jumps back out on the first error,
 * reporting how many rows were finished. A partly read bitmap is kept, and only zero rows counts
 * as failure.
 */
#include "png_salvage.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "picture_stream.h"
#include "png_read_limits.h"

namespace tovincli {

namespace {

// The error pointer given to libpng; each distinct message is joined with "; ".
struct SalvageState {
    std::string messages;
};

void Note(SalvageState& state, const char* message) {
    if (!message || !*message) return;
    // A message libpng repeats, such as a checksum warning on every chunk, is recorded once.
    if (state.messages.find(message) != std::string::npos) return;
    if (!state.messages.empty()) state.messages += "; ";
    state.messages += message;
}

void OnError(png_structp png, png_const_charp message) {
    Note(*static_cast<SalvageState*>(png_get_error_ptr(png)), message);
    // Jumps to the setjmp in ReadRows, which returns the rows counted so far.
    png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
    Note(*static_cast<SalvageState*>(png_get_error_ptr(png)), message);
}

// Reads rows into the bitmap it allocates; returns the number of rows read
// before an error. Plain C data only across setjmp.
unsigned ReadRows(FILE* file, int source, SalvageState* state, FIBITMAP** bitmap) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, &OnError, &OnWarning);
    if (!png) return 0;
    png_infop info = png_create_info_struct(png);
    // volatile so the count updated after setjmp is still valid after the jump.
    volatile unsigned rows = 0;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return rows;
    }
    png_init_io(png, file);
    LimitPngReading(png, source);
    // A damaged checksum does not stop the reading: the data may be sound.
    png_set_crc_action(png, PNG_CRC_WARN_USE, PNG_CRC_WARN_USE);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    *bitmap = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), channels * 8);
    if (!*bitmap) png_error(png, "no memory for the picture");
    const int passes = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 row = 0; row < height; ++row) {
            png_read_row(png, FreeImage_GetScanLine(*bitmap, height - 1 - row), nullptr);
            // Interlaced pictures take 7 passes, and only rows of the last pass are counted: an
            // error during pass 5 leaves 0 rows, and the salvage fails.
            if (pass == passes - 1) rows = rows + 1;
        }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return rows;
}

}  // namespace

bool SalvagePng(int source, DecodedPixels& decoded, std::string& reason) {
    FILE* file = StreamOf(source).release();
    if (!file) return false;
    SalvageState state;
    FIBITMAP* bitmap = nullptr;
    const unsigned rows = ReadRows(file, source, &state, &bitmap);
    std::fclose(file);
    decoded.pixels.reset(bitmap);
    decoded.messages = state.messages;
    // Zero rows means nothing usable, so the bitmap is dropped even though it was allocated.
    if (rows == 0 || !decoded.pixels) {
        decoded.pixels.reset();
        reason = "cannot be read as PNG (" + state.messages + ")";
        return false;
    }
    return true;
}

}  // namespace tovincli
