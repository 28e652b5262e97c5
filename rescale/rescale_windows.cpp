/*
 * Computes FreeImage's filter weights for one direction and turns them into the fixed-point
 * windows that the row kernels use. ExactWindows places each output sample's centre in source
 * coordinates, evaluates the filter over the source samples it covers, normalises the weights and
 * trims trailing zeros. MakeWindows then pads every window to one tap count, a multiple of the
 * caller's tapMultiple. It moves windows that would run past the end back inside, and rounds the
 * weights to int16 so that a normalised window still sums to kWeightOne.
 */
#include "rescale_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tovinrescale {

namespace {

constexpr double kPi = 3.1415926535897932384626433832795;

// The filters' support (half width) and impulse responses, written as FreeImage
// writes them so that the weights come out the same to the last bit.
double Support(Filter filter) {
    switch (filter) {
        case Filter::Box: return 0.5;
        case Filter::Bilinear: return 1;
        case Filter::Lanczos3: return 3;
        // Bicubic, B-spline and Catmull-Rom all reach out to 2.
        default: return 2;
    }
}

double Sinc(double value) {
    // At 0, sin(x) / x would divide zero by zero; its limit is 1.
    if (value == 0) return 1;
    value *= kPi;
    return std::sin(value) / value;
}

double Response(Filter filter, double x) {
    switch (filter) {
        case Filter::Box:
            return std::fabs(x) <= 0.5 ? 1.0 : 0.0;
        case Filter::Bilinear:
            x = std::fabs(x);
            return x < 1 ? 1 - x : 0.0;
        case Filter::Bicubic: {
            // Mitchell and Netravali's cubic with b = c = 1/3.
            const double b = 1 / double(3), c = 1 / double(3);
            const double p0 = (6 - 2 * b) / 6, p2 = (-18 + 12 * b + 6 * c) / 6,
                         p3 = (12 - 9 * b - 6 * c) / 6;
            const double q0 = (8 * b + 24 * c) / 6, q1 = (-12 * b - 48 * c) / 6,
                         q2 = (6 * b + 30 * c) / 6, q3 = (-b - 6 * c) / 6;
            x = std::fabs(x);
            if (x < 1) return p0 + x * x * (p2 + x * p3);
            if (x < 2) return q0 + x * (q1 + x * (q2 + x * q3));
            return 0;
        }
        case Filter::BSpline:
            x = std::fabs(x);
            if (x < 1) return (4 + x * x * (-6 + 3 * x)) / 6;
            if (x < 2) {
                const double t = 2 - x;
                return t * t * t / 6;
            }
            return 0;
        case Filter::CatmullRom:
            // Catmull-Rom is written per sign, without fabs; each negative branch mirrors the
            // positive one.
            if (x < -2) return 0;
            if (x < -1) return 0.5 * (4 + x * (8 + x * (5 + x)));
            if (x < 0) return 0.5 * (2 + x * x * (-5 - 3 * x));
            if (x < 1) return 0.5 * (2 + x * x * (-5 + 3 * x));
            if (x < 2) return 0.5 * (4 + x * (-8 + x * (5 - x)));
            return 0;
        case Filter::Lanczos3:
            x = std::fabs(x);
            // Lanczos3 is sinc windowed by a sinc three times wider, and is cut off at 3.
            return x < 3 ? Sinc(x) * Sinc(x / 3) : 0;
    }
    return 0;
}

}  // namespace

bool IsFilter(int code) { return code >= 0 && code <= static_cast<int>(Filter::Lanczos3); }

std::vector<ExactWindow> ExactWindows(Filter filter, unsigned outputSize, unsigned sourceSize) {
    const double scale = double(outputSize) / double(sourceSize);
    // Minifying widens the filter by the scale and flattens it by as much.
    const double width = scale < 1.0 ? Support(filter) / scale : Support(filter);
    const double filterScale = scale < 1.0 ? scale : 1.0;
    const double offset = 0.5 / scale;  // discrete to continuous coordinates

    std::vector<ExactWindow> windows(outputSize);
    for (unsigned u = 0; u < outputSize; ++u) {
        ExactWindow& window = windows[u];
        // In that example, output 0 centres at 1.0, between source samples 0 and 1, whose centres
        // lie at 0.5 and 1.5.
        const double centre = double(u) / scale + offset;
        // int() truncates toward zero and the bounds clamp to the source. Output 0 gets left 0 and
        // right 3, with raw weights 0.375, 0.375 and 0.125.
        window.left = std::max(0, int(centre - width + 0.5));
        window.right = std::min(int(centre + width + 0.5), int(sourceSize));
        double total = 0;
        for (int i = window.left; i < window.right; ++i) {
            const double weight = filterScale * Response(filter, filterScale * (double(i) + 0.5 - centre));
            window.weights.push_back(weight);
            total += weight;
        }
        // Those weights total 0.875, so each is divided by it, giving about 0.429, 0.429 and
        // 0.143. A zero total is left as it is rather than divided by.
        if (total > 0 && total != 1) {
            for (double& weight : window.weights) weight /= total;
        }
        // Only trailing zeros are dropped; a leading zero stays, so left still matches the first
        // weight.
        while (window.right > window.left && window.weights.back() == 0) {
            window.weights.pop_back();
            --window.right;
        }
    }
    return windows;
}

bool MakeWindows(Filter filter, unsigned outputSize, unsigned sourceSize, int tapMultiple,
                 Windows& windows) {
    const std::vector<ExactWindow> exact = ExactWindows(filter, outputSize, sourceSize);
    // Starting at 1 keeps at least one tap even when every window trimmed to nothing.
    int longest = 1;
    for (const ExactWindow& window : exact) longest = std::max(longest, window.right - window.left);
    // The tap count is rounded up to the caller's multiple but never exceeds the source size. A
    // 3-wide longest window with multiple 4 gets 4 taps over 200 samples, and 3 over 3 samples.
    const int taps = std::min((longest + tapMultiple - 1) / tapMultiple * tapMultiple, int(sourceSize));

    // With more taps each weight is smaller and its rounding weighs more.
    if (taps > kMostTaps) return false;
    windows.sourceSize = sourceSize;
    windows.taps = taps;
    std::vector<int32_t> fixed;
    windows.first.assign(outputSize, 0);
    // Slots that no window fills stay 0, so padding taps add nothing to a sum.
    windows.weights.assign(size_t{outputSize} * taps, 0);
    for (unsigned u = 0; u < outputSize; ++u) {
        const ExactWindow& window = exact[u];
        // A window near the far end starts earlier so that every tap stays in the source. With
        // sourceSize 200, 4 taps and left 198, first is 196, and the weights land in slots 2 and
        // 3.
        const int first = std::max(0, std::min(window.left, int(sourceSize) - taps));
        windows.first[u] = first;
        int16_t* weights = &windows.weights[size_t{u} * taps];
        // Rounded one by one, then the largest weight takes up what rounding lost,
        // so that a window summing to one sums to one here too: a flat area keeps
        // its value exactly.
        double total = 0;
        int32_t fixedTotal = 0;
        int largest = -1;
        const int count = window.right - window.left;
        fixed.assign(count, 0);
        for (int i = 0; i < count; ++i) {
            // std::lround rounds halves away from zero.
            fixed[i] = int32_t(std::lround(window.weights[i] * kWeightOne));
            total += window.weights[i];
            fixedTotal += fixed[i];
            if (largest < 0 || std::abs(window.weights[i]) > std::abs(window.weights[largest])) largest = i;
        }
        // Only a window whose doubles sum to one within 1e-9 is corrected. An unnormalised window,
        // such as one with a zero total, keeps its rounded weights.
        if (largest >= 0 && std::fabs(total - 1) < 1e-9) fixed[largest] += kWeightOne - fixedTotal;
        for (int i = 0; i < count; ++i) {
            // A weight outside int16 makes the whole plan fail, so FastRescale hands the call to
            // FreeImage_Rescale.
            if (fixed[i] > INT16_MAX || fixed[i] < INT16_MIN) return false;
            weights[window.left - first + i] = int16_t(fixed[i]);
        }
    }
    return true;
}

}  // namespace tovinrescale
