// Checks every vector kernel of the base blend against the scalar reference over
// all 2^32 inputs (S, D, sa, da) of one colour byte, on all cores.
//
//   tovin_blend_exhaustive [--threads N] [kernel set ...]
//
// Without names it checks every vector kernel set this processor has. Exits 0
// when all agree, 1 on the first difference (which it prints), 2 on bad usage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/blend_rows.h"

namespace {

using tovin::BlendKernels;

// One row per (sa, da): its colour bytes run through every (S, D) pair, three
// pairs per pixel.
constexpr size_t kPairs = 256 * 256;
constexpr size_t kPixels = (kPairs + 2) / 3;

struct Difference {
    bool found = false;
    std::string text;
};

class Checker {
public:
    explicit Checker(std::vector<BlendKernels> sets) : sets_(std::move(sets)) {}

    // Takes (sa, da) combinations from a shared counter until none are left or a
    // difference has been found.
    void Run() {
        std::vector<uint8_t> src(4 * kPixels), dst(4 * kPixels);
        for (size_t pair = 0; pair < kPairs; ++pair) {
            const size_t byte = 4 * (pair / 3) + pair % 3;
            src[byte] = static_cast<uint8_t>(pair >> 8);
            dst[byte] = static_cast<uint8_t>(pair);
        }
        std::vector<uint8_t> expected(dst.size()), actual(dst.size());
        for (;;) {
            const uint32_t alphas = next_.fetch_add(1);
            if (alphas >= kPairs || stop_.load()) return;
            const auto sa = static_cast<uint8_t>(alphas >> 8);
            const auto da = static_cast<uint8_t>(alphas);
            for (size_t p = 0; p < kPixels; ++p) {
                src[4 * p + 3] = sa;
                dst[4 * p + 3] = da;
            }
            expected = dst;
            tovin::BlendIntoBaseRowScalar(expected.data(), src.data(), kPixels);
            for (const BlendKernels& set : sets_) {
                actual = dst;
                set.intoBase(actual.data(), src.data(), kPixels);
                if (actual != expected) Report(set, src, dst, expected, actual);
            }
        }
    }

    const Difference& difference() const { return difference_; }

private:
    void Report(const BlendKernels& set, const std::vector<uint8_t>& src,
                const std::vector<uint8_t>& dst, const std::vector<uint8_t>& expected,
                const std::vector<uint8_t>& actual) {
        const size_t byte = static_cast<size_t>(
            std::mismatch(expected.begin(), expected.end(), actual.begin()).first -
            expected.begin());
        const size_t alpha = byte - byte % 4 + 3;
        char text[200];
        std::snprintf(text, sizeof(text),
                      "%s: S %d over D %d with sa %d, da %d gives %d, reference %d", set.name,
                      src[byte], dst[byte], src[alpha], dst[alpha], actual[byte], expected[byte]);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!difference_.found) difference_ = {true, text};
        stop_ = true;
    }

    std::vector<BlendKernels> sets_;
    std::atomic<uint32_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Difference difference_;
};

int Usage() {
    std::fprintf(stderr, "usage: tovin_blend_exhaustive [--threads N] [kernel set ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = static_cast<unsigned>(std::atoi(argv[++i]));
            if (threads == 0) return Usage();
        } else if (argv[i][0] == '-') {
            return Usage();
        } else {
            names.emplace_back(argv[i]);
        }
    }

    std::vector<BlendKernels> sets;
    for (const BlendKernels& set : tovin::AvailableBlendKernels()) {
        const bool named = std::find(names.begin(), names.end(), set.name) != names.end();
        if (names.empty() ? std::strcmp(set.name, "scalar") != 0 : named) sets.push_back(set);
    }
    if (sets.size() < std::max<size_t>(names.size(), 1)) {
        std::fprintf(stderr, "kernel sets asked for that this processor lacks, or none to check\n");
        return names.empty() ? 0 : 2;
    }

    const auto start = std::chrono::steady_clock::now();
    Checker checker(sets);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back([&checker] { checker.Run(); });
    for (std::thread& worker : workers) worker.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (checker.difference().found) {
        std::printf("DIFFERENT %s\n", checker.difference().text.c_str());
        return 1;
    }
    for (const BlendKernels& set : sets) {
        std::printf("%s: base blend equals the scalar reference on all 2^32 inputs\n", set.name);
    }
    std::printf("%.1f s on %u threads\n", seconds, threads);
    return 0;
}
