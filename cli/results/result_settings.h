// How results are written.
#pragma once

#include <string>

namespace tovincli {

struct OutputSettings {
    std::string format = "png";  // as the user named it: png, jpg, tiff...
    int pngCompression = 1;      // zlib level 0-9; -1 is FreeImage's own default
    int quality = 90;            // JPEG, WebP, AVIF, HEIC and JPEG XR quality, 1-100
    unsigned dpi = 0;            // --dpi: the resolution results state; 0: the picture's own
    bool overwrite = false;
};

}  // namespace tovincli
