// Why a style cannot frame a picture, found out by the host. The module is
// silent: when it hands a picture back unframed, tovin reads the style's images
// again the way the module reads them and says what stood in the way.
#pragma once

#include <cstdint>
#include <string>

#include "module_settings.h"

namespace tovincli {

// "style NAME: Base.png is 100000 x 100000 pixels (...), more than the limit
// ..." when one of the style's images is larger than maxPixels (0: no limit),
// judged from the headers alone; empty otherwise, also when a header cannot be
// read without the pixels (the module's own reading then decides).
std::string RefuseOversizeStyle(const std::string& style, const StyleSettings& settings,
                                uint64_t maxPixels);

// Why the style's images cannot frame any picture, as one line: "style NAME:
// Base.png is missing", "... cannot be read as PNG (...)", "... is 100000 x
// 100000 pixels ...", or an image the blends do not take. Empty when both are
// sound. Each image is read as the module reads it; with headerOnly, only as
// far as its header where the format allows (cheap enough for every run, but
// damage further in goes unseen).
std::string StyleImagesProblem(const std::string& style, const StyleSettings& settings,
                               uint64_t maxPixels, bool headerOnly);

// A style the settings preload whose image's header claims more than maxPixels
// pixels: the module would decode it while loading, before any limit of the
// host applies. Names the style, the file and its claimed size; empty when
// every preloaded image is within the limit (0: no limit).
std::string RefuseOversizePreloads(const StyleSettings& settings, uint64_t maxPixels);

// What follows that refusal when a command stops on it.
inline constexpr char kStopsBeforeLoading[] =
    "; the module would decode it while loading, so tovin stops here";

struct UnframedPicture {
    unsigned width = 0, height = 0;
    std::string libraryMessages;  // what FreeImage said while the module worked
};

// What to tell the user when the module handed the picture back unchanged, as
// "style NAME: " and the reason: a style image that cannot be read, one whose
// pixels the blends do not take, or, with both images sound, a picture that
// could not be framed into the base.
std::string DescribeUnframedPicture(const std::string& style, const StyleSettings& settings,
                                    const UnframedPicture& picture, uint64_t maxPixels);

}  // namespace tovincli
