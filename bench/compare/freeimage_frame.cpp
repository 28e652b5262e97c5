// Frames photos into a style with FreeImage directly: the job `tovin frame --fill`
// does through the module, written as a plain program with scalar blends. It is
// the baseline that shows what the module and the host add, and it also serves
// the comparison script as its image-difference tool.
//
//   freeimage_frame [-j N] [-c LEVEL] [-t] BASE.png WRAP.png OUTDIR PHOTO...
//   freeimage_frame --diff REFERENCE.png OTHER.png
//
// -t prints each photo's time per stage to stderr.
// --diff prints "mean max" of the absolute differences of the two 32-bit images,
// colour premultiplied by alpha (what shows over black) and alpha, on 0-255.
#include <FreeImage.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Style {
    FIBITMAP* base = nullptr;
    FIBITMAP* wrap = nullptr;
};

FIBITMAP* Load(const char* path) {
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
    if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path);
    // JPEG read as tovin reads it, so that the two outputs can be compared byte for byte.
    return FreeImage_Load(format, path, format == FIF_JPEG ? JPEG_ACCURATE | JPEG_EXIFROTATE : 0);
}

// Takes over the bitmap; gives it back as is when it already has 32 bits per pixel.
FIBITMAP* To32Bits(FIBITMAP* bitmap) {
    if (!bitmap || FreeImage_GetBPP(bitmap) == 32) return bitmap;
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(bitmap);
    FreeImage_Unload(bitmap);
    return converted;
}

FIBITMAP* Load32(const char* path) { return To32Bits(Load(path)); }

// Base blend: each colour moves towards the picture's by sa * da / 65536; the
// base keeps its alpha. Both images have the base's size here.
void BlendIntoBase(FIBITMAP* base, FIBITMAP* picture, int x, int y) {
    const int width = FreeImage_GetWidth(base), height = FreeImage_GetHeight(base);
    const int pictureHeight = FreeImage_GetHeight(picture);
    // Scan lines count from the bottom: top row r of the picture lands on row r + y.
    const int bottom = height - pictureHeight - y;
    for (int row = 0; row < height; ++row) {
        uint8_t* d = FreeImage_GetScanLine(base, row);
        const uint8_t* s = FreeImage_GetScanLine(picture, row - bottom) + 4 * -x;
        for (int i = 0; i < 4 * width; i += 4) {
            const int weight = s[i + 3] * d[i + 3];
            for (int n = 0; n < 3; ++n)
                d[i + n] = static_cast<uint8_t>(((s[i + n] - d[i + n]) * weight + (d[i + n] << 16)) >> 16);
        }
    }
}

// Wrap blend: "over" in steps of 1/255, each term truncated on its own.
void BlendWrapOver(FIBITMAP* target, FIBITMAP* wrap) {
    const int width = std::min(FreeImage_GetWidth(target), FreeImage_GetWidth(wrap));
    const int height = std::min(FreeImage_GetHeight(target), FreeImage_GetHeight(wrap));
    const int rowOffset = FreeImage_GetHeight(target) - height;  // top edges meet
    for (int row = 0; row < height; ++row) {
        uint8_t* d = FreeImage_GetScanLine(target, row + rowOffset);
        const uint8_t* s = FreeImage_GetScanLine(wrap, row + FreeImage_GetHeight(wrap) - height);
        for (int i = 0; i < 4 * width; i += 4) {
            const int a = s[i + 3];
            for (int n = 0; n < 3; ++n)
                d[i + n] = static_cast<uint8_t>(d[i + n] * (255 - a) / 255 + s[i + n] * a / 255);
            d[i + 3] = static_cast<uint8_t>(255 - (255 - d[i + 3]) * (255 - a) / 255);
        }
    }
}

std::string OutputPath(const std::string& outDir, const std::string& photo) {
    std::string name = photo.substr(photo.find_last_of('/') + 1);
    return outDir + "/" + name.substr(0, name.find_last_of('.')) + ".png";
}

// With -t, each photo's stages are timed and printed to stderr.
struct StageClock {
    bool enabled = false;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::string line;

    void Mark(const char* stage) {
        if (!enabled) return;
        const auto now = std::chrono::steady_clock::now();
        char text[64];
        std::snprintf(text, sizeof text, " %s %.1f", stage,
                      std::chrono::duration<double, std::milli>(now - last).count());
        line += text;
        last = now;
    }
};
bool timeStages = false;

bool FramePhoto(const Style& style, const char* photoPath, const std::string& outDir, int compression) {
    StageClock clock;
    clock.enabled = timeStages;
    FIBITMAP* picture = Load(photoPath);
    clock.Mark("load");
    if (!picture) return false;
    const long long wb = FreeImage_GetWidth(style.base), hb = FreeImage_GetHeight(style.base);
    const long long wp = FreeImage_GetWidth(picture), hp = FreeImage_GetHeight(picture);
    // Cover: one side matches the base, the other is at least as long.
    const bool baseWider = wb * hp > hb * wp;
    const int w = static_cast<int>(baseWider ? wb : hb * wp / hp);
    const int h = static_cast<int>(baseWider ? wb * hp / wp : hb);
    // Rescaled at the photo's own depth (fewer channels to filter), then widened.
    FIBITMAP* rescaled = FreeImage_Rescale(picture, w, h, FILTER_CATMULLROM);
    FreeImage_Unload(picture);
    clock.Mark("rescale");
    FIBITMAP* scaled = To32Bits(rescaled);
    if (!scaled) return false;
    FIBITMAP* composite = FreeImage_Clone(style.base);
    clock.Mark("to32+clone");
    BlendIntoBase(composite, scaled, static_cast<int>(wb - w) / 2, static_cast<int>(hb - h) / 2);
    FreeImage_Unload(scaled);
    BlendWrapOver(composite, style.wrap);
    clock.Mark("blends");
    const int flags = compression < 0 ? PNG_DEFAULT : compression == 0 ? PNG_Z_NO_COMPRESSION : compression;
    const bool saved = FreeImage_Save(FIF_PNG, composite, OutputPath(outDir, photoPath).c_str(), flags);
    FreeImage_Unload(composite);
    clock.Mark("save");
    if (timeStages) std::fprintf(stderr, "%s:%s ms\n", photoPath, clock.line.c_str());
    return saved;
}

int Diff(const char* referencePath, const char* otherPath) {
    FIBITMAP* reference = Load32(referencePath);
    FIBITMAP* other = Load32(otherPath);
    if (!reference || !other) {
        std::fprintf(stderr, "freeimage_frame: cannot load %s\n", reference ? otherPath : referencePath);
        return 2;
    }
    const unsigned width = FreeImage_GetWidth(reference), height = FreeImage_GetHeight(reference);
    if (width != FreeImage_GetWidth(other) || height != FreeImage_GetHeight(other)) {
        std::printf("size %ux%u %ux%u\n", width, height, FreeImage_GetWidth(other), FreeImage_GetHeight(other));
        return 1;
    }
    double total = 0;
    int largest = 0;
    for (unsigned row = 0; row < height; ++row) {
        const uint8_t* r = FreeImage_GetScanLine(reference, row);
        const uint8_t* o = FreeImage_GetScanLine(other, row);
        for (unsigned i = 0; i < 4 * width; i += 4) {
            for (int n = 0; n < 3; ++n) {
                const int difference = std::abs((r[i + n] * r[i + 3] + 127) / 255 - (o[i + n] * o[i + 3] + 127) / 255);
                total += difference;
                largest = std::max(largest, difference);
            }
            const int difference = std::abs(r[i + 3] - o[i + 3]);
            total += difference;
            largest = std::max(largest, difference);
        }
    }
    std::printf("%.3f %d\n", total / (4.0 * width * height), largest);
    FreeImage_Unload(reference);
    FreeImage_Unload(other);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    FreeImage_Initialise();
    if (argc == 4 && std::strcmp(argv[1], "--diff") == 0) return Diff(argv[2], argv[3]);
    unsigned jobs = 1;
    int compression = 1, arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
        if (std::strcmp(argv[arg], "-j") == 0) jobs = std::max(1, std::atoi(argv[arg + 1]));
        else if (std::strcmp(argv[arg], "-c") == 0) compression = std::atoi(argv[arg + 1]);
        else if (std::strcmp(argv[arg], "-t") == 0) timeStages = true, --arg;
        else break;
    }
    if (argc - arg < 4) {
        std::fprintf(stderr, "usage: freeimage_frame [-j N] [-c LEVEL|-1] [-t] BASE.png WRAP.png OUTDIR PHOTO...\n"
                             "       freeimage_frame --diff REFERENCE.png OTHER.png\n");
        return 2;
    }
    Style style{Load32(argv[arg]), Load32(argv[arg + 1])};
    if (!style.base || !style.wrap) {
        std::fprintf(stderr, "freeimage_frame: cannot load the style\n");
        return 2;
    }
    const std::string outDir = argv[arg + 2];
    char** photos = argv + arg + 3;
    const int photoCount = argc - arg - 3;
    std::atomic<int> next{0}, failures{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::min<unsigned>(jobs, photoCount); ++t)
        workers.emplace_back([&] {
            for (int i; (i = next++) < photoCount;)
                if (!FramePhoto(style, photos[i], outDir, compression)) {
                    std::fprintf(stderr, "freeimage_frame: %s failed\n", photos[i]);
                    ++failures;
                }
        });
    for (std::thread& worker : workers) worker.join();
    FreeImage_Unload(style.base);
    FreeImage_Unload(style.wrap);
    FreeImage_DeInitialise();
    return failures ? 1 : 0;
}
