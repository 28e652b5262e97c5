// FreeImage_Rescale against tovin's faster rescale (scalar and vector kernels)
// at the sizes tovin scales: a 24 MP photo decoded at 5/8 (3750 x 2500) to
// cover an 1800 x 1200 fill, and a small photo (672 x 448) grown to it; 24-bit
// as FreeImage decodes a JPEG, 32-bit as the module blends. One thread.
//
//   tovin_rescale_bench [--benchmark_filter=...] [other Google Benchmark options]
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "fast_rescale.h"

namespace {

FIBITMAP* Noise(int width, int height, int bpp) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, bpp);
    std::mt19937 random(7);
    for (int row = 0; row < height; ++row) {
        BYTE* line = FreeImage_GetScanLine(bitmap, row);
        for (unsigned i = 0; i < FreeImage_GetLine(bitmap); ++i) line[i] = BYTE(random());
    }
    return bitmap;
}

// kernels: -1 FreeImage's own, else an index into AvailableRowKernels().
void Rescale(benchmark::State& state, int width, int height, int bpp, int kernels) {
    FIBITMAP* source = Noise(width, height, bpp);
    const auto sets = tovinrescale::AvailableRowKernels();
    if (kernels >= int(sets.size())) {
        state.SkipWithError("kernel set not available");
        FreeImage_Unload(source);
        return;
    }
    for (auto _ : state) {
        FIBITMAP* scaled =
            kernels < 0 ? FreeImage_Rescale(source, 1800, 1200, FILTER_CATMULLROM)
                        : tovinrescale::FastRescaleWith(sets[kernels], source, 1800, 1200,
                                                        FILTER_CATMULLROM);
        benchmark::DoNotOptimize(scaled);
        FreeImage_Unload(scaled);
    }
    state.SetLabel(kernels < 0 ? "freeimage" : sets[kernels].name);
    FreeImage_Unload(source);
}

void Register() {
    for (const auto& [width, height] : {std::pair{3750, 2500}, std::pair{672, 448}}) {
        for (const int bpp : {24, 32}) {
            for (const int kernels : {-1, 0, 1}) {
                const std::string name = "Rescale/" + std::to_string(width) + "x" +
                                         std::to_string(height) + "/" + std::to_string(bpp) +
                                         "bit/" + (kernels < 0 ? "freeimage" : kernels == 0 ? "scalar" : "vector");
                benchmark::RegisterBenchmark(name.c_str(), Rescale, width, height, bpp, kernels)
                    ->Unit(benchmark::kMillisecond)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    FreeImage_Initialise(FALSE);
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FreeImage_DeInitialise();
}
