// How results are written.
#pragma once

#include <string>

namespace tovincli {

struct OutputSettings {
    std::string format = "png";  // as the user named it: png, jpg, tiff...
    int pngCompression = 1;      // zlib level 0-9; -1 is FreeImage's own default
    int quality = 90;            // JPEG, WebP and JPEG XR quality, 1-100
    bool overwrite = false;
};

}  // namespace tovincli
