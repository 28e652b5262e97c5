// tovin's work on one picture against its floor, on one thread, in one process:
// the floor is decoding the picture at the M/8 tovin chooses for the style plus
// encoding tovin's result with the same writer (PNG, zlib level 1); tovin's work
// is the same decode, the module's composite (rescale, blends), the result made
// ready for its format and the same encode. Neither counts starting a process,
// loading the module or writing the file. Rounds interleave the two; it prints
// the medians of thread CPU time and wall time and whether tovin stays within
// 15 % of the floor.
//
//   tovin_floor_bench PHOTO [--style NAME] [--rounds N] [--module PATH] [--freeimage-rescale]
//
// --freeimage-rescale hands the module FreeImage's own rescale (as --exact does),
// for the difference the faster one makes.
// The module is the built one beside tovin unless --module names another; its
// settings file decides what is preloaded, as for tovin.
#include <FreeImage.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "encode_result.h"
#include "module_host.h"
#include "module_settings.h"
#include "output_format.h"
#include "pictures.h"
#include "reduction.h"
#include "setup/style_names.h"

namespace {

using namespace tovincli;

struct Times {
    double cpu = 0, wall = 0;
};

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

template <typename Work>
Times Measure(Work work) {
    const double cpu = ThreadCpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    work();
    return {ThreadCpuSeconds() - cpu,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count()};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "tovin_floor_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Setup {
    std::string photo, style = "Rounded", module = TOVIN_BENCH_MODULE;
    int rounds = 7;
    RescaleChoice rescale = RescaleChoice::Fast;
};

constexpr const char* kUsage =
    "usage: tovin_floor_bench PHOTO [--style NAME] [--rounds N] [--module PATH] [--freeimage-rescale]";

Setup ReadArguments(int argc, char** argv) {
    Setup setup;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--style" && hasValue) setup.style = argv[++i];
        else if (argument == "--rounds" && hasValue) setup.rounds = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--module" && hasValue) setup.module = argv[++i];
        else if (argument == "--freeimage-rescale") setup.rescale = RescaleChoice::FreeImage;
        else if (setup.photo.empty() && argument[0] != '-') setup.photo = argument;
        else Fail(kUsage);
    }
    if (setup.photo.empty()) Fail(kUsage);
    return setup;
}

}  // namespace

int main(int argc, char** argv) {
    const Setup setup = ReadArguments(argc, argv);
    FreeImage_Initialise(FALSE);
    ModuleHost host(setup.module, {}, setup.rescale);
    const Placement placement;  // fill, centred, Catmull-Rom: tovin's defaults
    const std::optional<ShrinkTarget> shrink = ShrinkTargetFor(
        placement, false, StyleImageFile(host.Settings(), setup.style, tovin::kBaseFileName).string());
    const ReadSettings read{kDefaultMaxPixels, FailOn::Truncated, shrink ? &*shrink : nullptr};
    std::string reason;
    const std::optional<OutputFormat> format = ResolveOutputFormat(OutputSettings{}, reason);
    if (!format) Fail(reason);

    // tovin's whole work on the picture; keeps the last result for the floor's encode.
    Bitmap lastResult;
    PictureMetadata lastMetadata;
    auto frame = [&] {
        Picture picture;
        if (!ReadPicture(setup.photo, read, picture, reason)) Fail(setup.photo + ": " + reason);
        FIBITMAP* pixels = picture.pixels.release();
        if (host.Frame(setup.style, placement, pixels) != FrameStatus::Framed) Fail("not framed");
        Bitmap result(pixels);
        picture.storage.reset();
        if (!PrepareForFormat(result, *format)) Fail("not made ready for PNG");
        std::vector<uint8_t> bytes;
        if (!EncodeResult(result.get(), *format, &picture.metadata, bytes, reason)) Fail(reason);
        lastResult = std::move(result);
        lastMetadata = picture.metadata;
    };
    auto floor = [&] {
        Picture picture;
        if (!ReadPicture(setup.photo, read, picture, reason)) Fail(setup.photo + ": " + reason);
        std::vector<uint8_t> bytes;
        if (!EncodeResult(lastResult.get(), *format, &picture.metadata, bytes, reason)) Fail(reason);
    };

    frame();  // a first run: caches, the allocator's heap, the result the floor encodes
    std::vector<double> tovinCpu, tovinWall, floorCpu, floorWall;
    for (int round = 0; round < setup.rounds; ++round) {
        const Times a = Measure(frame), b = Measure(floor);
        tovinCpu.push_back(a.cpu);
        tovinWall.push_back(a.wall);
        floorCpu.push_back(b.cpu);
        floorWall.push_back(b.wall);
    }
    const unsigned width = FreeImage_GetWidth(lastResult.get());
    const unsigned height = FreeImage_GetHeight(lastResult.get());
    std::printf("%s into %s (%u x %u), %s, %s rescale, %d rounds, medians on one thread\n",
                setup.photo.c_str(), setup.style.c_str(), width, height,
                shrink ? "decoded reduced as tovin chooses" : "decoded whole",
                setup.rescale == RescaleChoice::Fast ? "tovin's" : "FreeImage's", setup.rounds);
    std::printf("%-40s %9s %9s\n", "", "CPU s", "wall s");
    std::printf("%-40s %9.4f %9.4f\n", "floor: decode + encode", Median(floorCpu), Median(floorWall));
    std::printf("%-40s %9.4f %9.4f\n", "tovin: decode + frame + encode", Median(tovinCpu), Median(tovinWall));
    const double ratio = Median(tovinCpu) / Median(floorCpu);
    std::printf("tovin / floor (CPU): %.3f; goal at most 1.15: %s\n", ratio,
                ratio <= 1.15 ? "met" : "not met");
    return 0;
}
