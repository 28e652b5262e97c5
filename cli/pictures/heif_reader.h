// HEIC and AVIF pictures through libheif (HEVC by libde265, AV1 by dav1d or aom).
#pragma once

#include <cstdint>

#include <string>

#include "metadata.h"
#include "picture_types.h"
#include "reduction.h"
#include "row_decoder.h"

namespace tovincli {

// Whether the file starts as a HEIF file libheif reads (HEIC, AVIF...).
bool IsHeifFile(int file);  // file: the picture's open file, as below

// The primary picture's size, from the container alone. False when unreadable.
bool ReadHeifSize(int file, unsigned& width, unsigned& height);

// The primary picture's EXIF, XMP and colour profile. The orientation is 1:
// libheif turns the pixels by the container's own rotation and mirroring,
// which supersede the EXIF orientation.
PictureMetadata ReadHeifMetadata(int file);

// The primary picture, turned upright by libheif, as a 24- or 32-bit bitmap
// (RGB16 or RGBA16 where its samples have more than 8 bits);
// its rows shrunk on their way into the bitmap as RowShrinkFor(reduction) asks
// (Reduction{}: whole), for a picture of the size OpenPicture read from the
// container (source's, upright). libheif decodes the whole picture either
// way; shrinking as it is copied out spares the bitmap of its full size and
// the later steps' work on it. Never left to FreeImage, which does not read
// HEIF: fails with libheif's words.
RowDecodeOutcome DecodeHeif(const PictureSource& source, const Reduction& reduction,
                            DecodedPixels& decoded, std::string& reason);

// A sample of `bits` bits (9 to 16) widened to 16, the largest to 65535.
uint16_t WidenSample(uint16_t sample, int bits);

}  // namespace tovincli
