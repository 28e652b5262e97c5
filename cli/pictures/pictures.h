// Reading picture files (FreeImage's formats, HEIC and AVIF) as people see
// them: the front of the picture library, running its steps in turn.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "metadata.h"
#include "picture_settings.h"
#include "picture_types.h"

namespace tovincli {

// Reading a picture runs in steps, each a function of its own, so that any
// decoder (FreeImage's, libheif, a decoder that shrinks while it decodes) can
// give the pixels while everything else stays the same:
//   1. OpenPicture: the file is there, its format is known, its header's size
//      within the limit;
//   2. ReadMetadata: EXIF, XMP, IPTC, colour profile and
//      orientation, read from the file beside the decoder;
//   3. a decoder gives the pixels (any size, any pixel type) and what it said
//      about the file while decoding;
//   4. JudgeDamage: whether what the decoder said refuses the picture;
//   5. MakeViewable: 8 bits per channel, sRGB, upright.
// ReadPicture runs them all.

// Steps 1 to 5 for one file. False with a reason when the picture cannot be
// had or must be refused: with FailOn::Warning, also when its colours cannot
// be converted to sRGB (otherwise picture.colourWarning says why).
// file is the picture's open file (input_file.h), read from its start and
// never by name; name is the file's name, for formats known only by their
// extension. A path is opened as a path named by the user is (links followed,
// named pipes refused).
bool ReadPicture(int file, const std::string& name, const ReadSettings& settings, Picture& picture,
                 std::string& reason);
bool ReadPicture(const std::string& path, const ReadSettings& settings, Picture& picture,
                 std::string& reason);

// Step 1. False with a reason when the file is missing, not a picture format
// we read, or too large by its header.
bool OpenPicture(int file, const std::string& name, uint64_t maxPixels, PictureSource& source,
                 std::string& reason);

// Step 2: EXIF, XMP, IPTC, colour profile, orientation (Exiv2, or libheif).
PictureMetadata ReadMetadata(const PictureSource& source);

// Step 3: DecodeFully (freeimage_decode.h), or DecodeReduced (reduced_decode.h).

// Step 4. How bad what the decoder said is: a file that ends early or whose
// data is corrupt is the worst; then other decoder errors; then warnings.
enum class Damage { None, Warning, Error, Truncated };
Damage ClassifyDecoderMessages(const std::string& messages);
// The refusal for this damage at this strictness, or empty.
std::string JudgeDamage(const std::string& messages, FailOn failOn);

// Step 5: converted to sRGB through the profile (colour.h; 16-bit samples
// before, others after they are brought to 8 bits per channel by
// ToStandardBitmap), turned upright (orientation.h). Notes in the metadata
// whether the colours were converted; colourWarning says why they could not
// be, if they could not. False with a reason.
bool MakeViewable(DecodedPixels& decoded, PictureMetadata& metadata, RenderingIntent intent,
                  Bitmap& viewable, std::string& colourWarning, std::string& reason);

// ReadPicture's pixels alone, for callers without metadata to keep.
Bitmap LoadPicture(const std::string& path, uint64_t maxPixels, std::string& reason);

// Why a picture of this size is too large, to follow "the picture is" or a file
// name and "is": "100000 x 100000 pixels (10000 MP), more than the limit of
// 268 MP (--max-pixels raises it)". Empty within the limit (0: no limit).
std::string OversizeReason(unsigned width, unsigned height, uint64_t maxPixels);

// The kind of pixels for a message: "a 16-bit greyscale", "a floating-point RGB"...
std::string PixelTypeWithArticle(FREE_IMAGE_TYPE type);

// A picture of another pixel type (16-bit or floating-point samples...) as a
// standard bitmap; the picture itself is kept. Floating-point samples within
// 0-1 are scaled to 0-255; beyond that (high dynamic range) they are
// tone-mapped. Null with a reason when there is no sound conversion.
Bitmap ToStandardBitmap(FIBITMAP* picture, std::string& reason);

}  // namespace tovincli
