#include "jpeg_shrink.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

// jpeglib.h needs FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "grey_levels.h"
#include "library_messages.h"
#include "picture_stream.h"
#include "row_shrinker.h"

namespace tovincli {

namespace {

// libjpeg's errors and warnings go where FreeImage sends them (caught with
// every other library's, in libjpeg's words), and an error ends the decode
// through a jump, as in FreeImage's JPEG reader.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void PassJpegMessageOn(j_common_ptr decoder) {
    char text[JMSG_LENGTH_MAX];
    (*decoder->err->format_message)(decoder, text);
    FreeImage_OutputMessageProc(FIF_JPEG, "%s", text);
}

void EndJpegDecode(j_common_ptr decoder) {
    (*decoder->err->output_message)(decoder);
    // FreeImage reads past markers libjpeg does not know; so does tovin.
    if (decoder->err->msg_code == JERR_UNKNOWN_MARKER) return;
    std::longjmp(reinterpret_cast<JpegErrors*>(decoder->err)->jump, 1);
}

// The decode proper. Nothing in this function may need destroying when the
// error handler jumps back into it: what it holds is released in finish.
RowDecodeOutcome DecodeScaled(int source, tovin::Size reduced, unsigned eighths,
                              const RowShrink& shrink, DecodedPixels& decoded) {
    std::FILE* file = StreamOf(source).release();
    if (!file) return RowDecodeOutcome::LeftToFreeImage;
    jpeg_decompress_struct decoder;
    JpegErrors errors;
    decoder.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = EndJpegDecode;
    errors.manager.output_message = PassJpegMessageOn;
    FIBITMAP* volatile pixels = nullptr;
    JOCTET* volatile profile = nullptr;
    JSAMPLE* volatile row = nullptr;
    RowShrinker* volatile shrinker = nullptr;
    unsigned profileSize = 0;
    jpeg_create_decompress(&decoder);
    const auto finish = [&](RowDecodeOutcome outcome) {
        jpeg_destroy_decompress(&decoder);
        std::fclose(file);
        std::free(profile);
        std::free(row);
        delete shrinker;
        if (outcome != RowDecodeOutcome::Decoded && pixels) FreeImage_Unload(pixels);
        return outcome;
    };
    if (setjmp(errors.jump)) return finish(RowDecodeOutcome::Failed);

    jpeg_stdio_src(&decoder, file);
    jpeg_save_markers(&decoder, JPEG_APP0 + 2, 0xffff);  // the ICC profile
    jpeg_read_header(&decoder, TRUE);
    if (decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK)
        return finish(RowDecodeOutcome::LeftToFreeImage);
    const bool grey = decoder.jpeg_color_space == JCS_GRAYSCALE;
    const unsigned channels = grey ? 1 : 3;
    decoder.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    decoder.dct_method = JDCT_ISLOW;
    decoder.scale_num = eighths;
    decoder.scale_denom = 8;
    jpeg_calc_output_dimensions(&decoder);
    if (decoder.output_width != reduced.width || decoder.output_height != reduced.height)
        return finish(RowDecodeOutcome::LeftToFreeImage);
    const tovin::Size result = ShrunkSize(reduced, shrink);
    {
        JOCTET* bytes = nullptr;
        if (jpeg_read_icc_profile(&decoder, &bytes, &profileSize)) profile = bytes;
    }
    pixels = AllocateEightBitChannels(result.width, result.height, channels);
    if (!pixels) return finish(RowDecodeOutcome::Failed);
    jpeg_start_decompress(&decoder);
    try {
        shrinker = MakeRowShrinker(shrink, pixels, reduced, channels).release();
    } catch (const std::bad_alloc&) {
        finish(RowDecodeOutcome::Failed);
        throw;
    }
    if (!shrinker) {
        while (decoder.output_scanline < decoder.output_height) {
            JSAMPROW line = FreeImage_GetScanLine(pixels, decoder.output_height - 1 - decoder.output_scanline);
            jpeg_read_scanlines(&decoder, &line, 1);
        }
    } else {
        row = static_cast<JSAMPLE*>(std::malloc(size_t{decoder.output_width} * channels));
        if (!row) return finish(RowDecodeOutcome::Failed);
        while (decoder.output_scanline < decoder.output_height) {
            JSAMPROW line = row;
            jpeg_read_scanlines(&decoder, &line, 1);
            shrinker->AddRow(row);
        }
    }
    jpeg_finish_decompress(&decoder);
    decoded.pixels.reset(pixels);
    if (profile) decoded.iccProfile.assign(profile, profile + profileSize);
    return finish(RowDecodeOutcome::Decoded);
}

}  // namespace

RowDecodeOutcome DecodeJpeg(const PictureSource& source, const Reduction& reduction,
                            DecodedPixels& decoded, std::string& reason) {
    const tovin::Size reduced = ReducedSize({source.width, source.height}, reduction.eighths);
    const RowDecodeOutcome outcome = DecodeScaled(source.file, reduced, reduction.eighths,
                                                  RowShrinkFor(reduction, false), decoded);
    if (outcome == RowDecodeOutcome::Failed) reason = WithCaughtMessages("cannot be read as JPEG");
    return outcome;
}

int JpegReductionFlags(tovin::Size stored, unsigned eighths) {
    if (eighths >= 8 || eighths == 0 || 8 % eighths != 0) return 0;
    // FreeImage decodes at 1/d for the largest d in 2, 4, 8 with longer side /
    // hint >= d; the longer side divided by d, rounded down, meets that exactly
    // and stays above longer side / 2d.
    const unsigned reduction = 8 / eighths;
    const unsigned longer = std::max(stored.width, stored.height);
    const unsigned hint = longer / reduction;
    if (hint == 0 || hint > 0x7fff) return 0;
    return static_cast<int>(hint << 16);
}

}  // namespace tovincli
