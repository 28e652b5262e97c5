// AVIF and HEIC results, encoded by libheif (AV1 by aom, HEVC by x265).
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

#include "result_metadata.h"

namespace tovincli {

enum class HeifCodec { Avif, Heic };

// The codec a format name asks for (avif; heic or heif), case as given by the
// command line (lower). False for any other name.
bool HeifCodecFor(const std::string& name, HeifCodec& codec);

// Why this libheif cannot encode the codec (its encoder was left out of the
// build), or empty when it can.
std::string MissingHeifEncoder(HeifCodec codec);

// What goes into the file beside the pixels.
struct HeifExtras {
    std::vector<uint8_t> exifBlock;  // TIFF-structured EXIF; empty: none
    std::string xmpPacket;           // empty: none
};

// The picture (any standard bitmap; a 32-bit one's alpha kept as HEIF's alpha
// picture) as a file in memory, at this quality (1-100), said to be sRGB by
// the sRGB profile, as other results, and by numbers (nclx: BT.709 primaries,
// the sRGB curve, full range) for decoders that read only those: in AVIF a box
// of its own beside the profile, in HEIC the HEVC stream's own (libheif 1.15
// writes one box there). False with libheif's reason.
bool EncodeHeif(FIBITMAP* picture, HeifCodec codec, int quality, const HeifExtras& extras,
                std::vector<uint8_t>& bytes, std::string& reason);

// EncodeHeif with the picture's metadata (null: none) as the result carries it.
bool EncodeHeifResult(FIBITMAP* picture, HeifCodec codec, int quality,
                      const PictureMetadata* metadata, const ResultFacts& facts,
                      std::vector<uint8_t>& bytes, std::string& reason);

}  // namespace tovincli
