// HEIC and AVIF pictures through libheif (HEVC by libde265, AV1 by dav1d or aom).
#pragma once

#include <functional>
#include <string>

#include "metadata.h"
#include "picture_types.h"
#include "row_shrinker.h"

namespace tovincli {

// Whether the file starts as a HEIF file libheif reads (HEIC, AVIF...).
bool IsHeifFile(const std::string& path);

// The primary picture's size, from the container alone. False when unreadable.
bool ReadHeifSize(const std::string& path, unsigned& width, unsigned& height);

// The primary picture's EXIF, XMP and colour profile. The orientation is 1:
// libheif turns the pixels by the container's own rotation and mirroring,
// which supersede the EXIF orientation.
PictureMetadata ReadHeifMetadata(const std::string& path);

// How the decoded picture's rows are shrunk, given its upright size.
using ChooseRowShrink = std::function<RowShrink(tovin::Size upright)>;

// The primary picture, turned upright by libheif, as a 24- or 32-bit bitmap;
// its rows shrunk on their way into the bitmap as `choose` asks (none: whole).
// libheif decodes the whole picture either way; shrinking as it is copied out
// spares the bitmap of its full size and the later steps' work on it.
bool DecodeHeif(const std::string& path, DecodedPixels& decoded, std::string& reason,
                const ChooseRowShrink& choose = nullptr);

}  // namespace tovincli
