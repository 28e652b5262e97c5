// The two blends with each kernel set this processor has, against a plain
// read-modify-write pass over the same two bitmaps, on one thread.
//
// Every iteration times one whole blend (tovin::BlendWithKernel through the real
// FreeImage) and then one pass that reads each source word and rewrites the
// destination's at the widest vector width the processor has, so both see the
// same buffers in the same state of the caches.
// Counters: ns_per_px (the blend), rmw_ns_per_px (the pass) and ratio (blend / pass).
//
//   tovin_blend_bench [--benchmark_filter=...] [other Google Benchmark options]
#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <immintrin.h>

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
// as little arithmetic as possible, at the widest vector width the processor
// has (64-byte loads and stores with AVX-512, 32 with AVX2, 16 with SSE2), so
// that a blend is measured against the fastest pass the memory allows.
template <typename Rows>
void EachRow(FIBITMAP* dst, FIBITMAP* src, Rows rows) {
    const int width = static_cast<int>(FreeImage_GetWidth(dst));
    const int height = static_cast<int>(FreeImage_GetHeight(dst));
    for (int row = 0; row < height; ++row)
        rows(reinterpret_cast<uint32_t*>(FreeImage_GetScanLine(dst, row)),
             reinterpret_cast<const uint32_t*>(FreeImage_GetScanLine(src, row)), width);
}

void XorTail(uint32_t* d, const uint32_t* s, int from, int width) {
    for (int k = from; k < width; ++k) d[k] ^= s[k];
}

__attribute__((target("avx512f"))) void XorRowAvx512(uint32_t* d, const uint32_t* s, int width) {
    int k = 0;
    for (; k + 16 <= width; k += 16)
        _mm512_storeu_si512(d + k, _mm512_xor_si512(_mm512_loadu_si512(d + k), _mm512_loadu_si512(s + k)));
    XorTail(d, s, k, width);
}

__attribute__((target("avx2"))) void XorRowAvx2(uint32_t* d, const uint32_t* s, int width) {
    int k = 0;
    for (; k + 8 <= width; k += 8) {
        auto* to = reinterpret_cast<__m256i*>(d + k);
        const auto* from = reinterpret_cast<const __m256i*>(s + k);
        _mm256_storeu_si256(to, _mm256_xor_si256(_mm256_loadu_si256(to), _mm256_loadu_si256(from)));
    }
    XorTail(d, s, k, width);
}

void XorRowSse2(uint32_t* d, const uint32_t* s, int width) {
    int k = 0;
    for (; k + 4 <= width; k += 4) {
        auto* to = reinterpret_cast<__m128i*>(d + k);
        const auto* from = reinterpret_cast<const __m128i*>(s + k);
        _mm_storeu_si128(to, _mm_xor_si128(_mm_loadu_si128(to), _mm_loadu_si128(from)));
    }
    XorTail(d, s, k, width);
}

using XorRow = void (*)(uint32_t*, const uint32_t*, int);

struct WidestPass {
    const char* name;
    XorRow row;
};

WidestPass ChooseWidestPass() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return {"AVX-512", XorRowAvx512};
    if (__builtin_cpu_supports("avx2")) return {"AVX2", XorRowAvx2};
    return {"SSE2", XorRowSse2};
}

const WidestPass kWidestPass = ChooseWidestPass();

void ReadModifyWrite(FIBITMAP* dst, FIBITMAP* src) { EachRow(dst, src, kWidestPass.row); }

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
    benchmark::AddCustomContext("read_modify_write_pass", kWidestPass.name);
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
