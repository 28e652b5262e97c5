// The two blends with each kernel set this processor has, against a plain
// read-modify-write pass over the same two bitmaps, on one thread.
//
// Every iteration times one whole blend (tovin::BlendWithKernel through the real
// FreeImage) and then one pass that reads each source word and rewrites the
// destination's, so both see the same buffers in the same state of the caches.
// Counters: ns_per_px (the blend), rmw_ns_per_px (the pass) and ratio (blend / pass).
//
//   tovin_blend_bench [--benchmark_filter=...] [other Google Benchmark options]
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "convert/blend.h"
#include "convert/blend_rows.h"
#include "freeimage_host.h"
#include "host/exports.h"

namespace {

struct Size {
    int width, height;
};

struct Bitmaps {
    FIBITMAP* dst;
    FIBITMAP* src;
    Bitmaps(const Bitmaps&) = delete;
    Bitmaps& operator=(const Bitmaps&) = delete;
    explicit Bitmaps(Size size) : dst(Noise(size, 1)), src(Noise(size, 2)) {}
    ~Bitmaps() {
        FreeImage_Unload(dst);
        FreeImage_Unload(src);
    }

    // Every byte written once, so that no page fault falls into a timed pass.
    static FIBITMAP* Noise(Size size, uint32_t seed) {
        FIBITMAP* bitmap = FreeImage_Allocate(size.width, size.height, 32);
        std::mt19937 random(seed);
        for (int row = 0; row < size.height; ++row) {
            auto* line = reinterpret_cast<uint32_t*>(FreeImage_GetScanLine(bitmap, row));
            for (int k = 0; k < size.width; ++k) line[k] = random();
        }
        return bitmap;
    }
};

// The yardstick: read both buffers and write the destination, row by row, with
// as little arithmetic as possible (the compiler vectorises it).
void ReadModifyWrite(FIBITMAP* dst, FIBITMAP* src) {
    const int width = static_cast<int>(FreeImage_GetWidth(dst));
    const int height = static_cast<int>(FreeImage_GetHeight(dst));
    for (int row = 0; row < height; ++row) {
        auto* d = reinterpret_cast<uint32_t*>(FreeImage_GetScanLine(dst, row));
        const auto* s = reinterpret_cast<const uint32_t*>(FreeImage_GetScanLine(src, row));
        for (int k = 0; k < width; ++k) d[k] ^= s[k];
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BenchBlend(benchmark::State& state, tovin::BlendRowKernel kernel, Size size) {
    Bitmaps bitmaps(size);
    const double pixels = double(size.width) * size.height;
    double blendSeconds = 0, passSeconds = 0;
    for (auto _ : state) {
        const auto blendStart = std::chrono::steady_clock::now();
        tovin::BlendWithKernel(&bitmaps.dst, bitmaps.src, 0, 0, kernel);
        const double blend = SecondsSince(blendStart);
        const auto passStart = std::chrono::steady_clock::now();
        ReadModifyWrite(bitmaps.dst, bitmaps.src);
        passSeconds += SecondsSince(passStart);
        blendSeconds += blend;
        state.SetIterationTime(blend);
        benchmark::ClobberMemory();
    }
    const double runs = double(state.iterations()) * pixels;
    state.counters["ns_per_px"] = blendSeconds * 1e9 / runs;
    state.counters["rmw_ns_per_px"] = passSeconds * 1e9 / runs;
    state.counters["ratio"] = blendSeconds / passSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    FreeImageAPI = const_cast<void**>(hostkit::DirectTable());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const Size sizes[] = {{1600, 1200}, {6000, 4000}};
    for (const tovin::BlendKernels& set : tovin::AvailableBlendKernels()) {
        struct Blend {
            const char* name;
            tovin::BlendRowKernel kernel;
        };
        for (const Blend blend : {Blend{"IntoBase", set.intoBase}, Blend{"WrapOver", set.wrapOver}}) {
            for (const Size size : sizes) {
                const std::string name = std::string(blend.name) + "/" + set.name + "/" +
                                         std::to_string(size.width) + "x" +
                                         std::to_string(size.height);
                benchmark::RegisterBenchmark(name.c_str(), BenchBlend, blend.kernel, size)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
