// Which format results are written in, and the composite made what it stores.
#pragma once

#include <FreeImage.h>

#include <optional>
#include <string>

#include "heif_writer.h"
#include "picture_types.h"
#include "result_settings.h"

namespace tovincli {

struct OutputFormat {
    FREE_IMAGE_FORMAT format = FIF_PNG;
    std::string extension;     // with its dot
    bool keepsAlpha = true;    // otherwise the composite is flattened over white
    bool needsPalette = false; // 8 bits per pixel only (GIF)
    // The pixels the format's name promises: 8 for grey levels (PGM), 1 for
    // black and white (PBM); 0 for colour.
    unsigned greyBits = 0;
    int saveFlags = 0;         // for AVIF and HEIC, the quality
    // AVIF and HEIC are written by libheif, not FreeImage (format is FIF_UNKNOWN).
    bool heif = false;
    HeifCodec heifCodec = HeifCodec::Avif;
};

// The format the user named, checked against what FreeImage (or for AVIF and
// HEIC, libheif) writes. Empty with the reason ("unknown format \"xyz\"") when
// it cannot be written.
std::optional<OutputFormat> ResolveOutputFormat(const OutputSettings& settings,
                                                std::string& refusal);

// Makes the composite what the format stores: unchanged when the format keeps
// the alpha channel, otherwise flattened over white (and reduced to a palette
// where the format needs one). False when a conversion fails.
bool PrepareForFormat(Bitmap& composite, const OutputFormat& format);

// Whether results in this format say they are sRGB and can carry metadata
// (PNG, JPEG, TIFF, WebP; AVIF and HEIC): those are encoded with EncodeResult.
bool CarriesColourAndMetadata(FREE_IMAGE_FORMAT format);
bool CarriesColourAndMetadata(const OutputFormat& format);

// Whether a result's file name ends as the format's files do.
bool NameFitsFormat(const std::string& name, const OutputFormat& format);

}  // namespace tovincli
