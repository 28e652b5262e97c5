/*
 * Builds the progress bar's text fitted into columns - 1 characters, dropping the speed and then
 * the bar as room runs out.
 */
#include <algorithm>
#include <cstdio>

#include "progress.h"

namespace tovincli {

namespace {

constexpr int kLongestBar = 30;
constexpr int kShortestBar = 10;

std::string MinutesAndSeconds(double seconds) {
    // Rounded to the nearest second: 89.6 s gives 90, printed 1:30.
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string ProgressLine(size_t done, size_t total, double seconds, int columns) {
    const int room = columns - 1;
    const std::string count = " " + std::to_string(done) + "/" + std::to_string(total);
    std::string speed;
    if (done > 0 && seconds > 0) {
        const double rate = done / seconds;
        char text[64];
        std::snprintf(text, sizeof text, "  %.1f pictures/s  %s left", rate,
                      MinutesAndSeconds((total - done) / rate).c_str());
        speed = text;
    }
    const auto bar = [&](int width) {
        // Integer division rounds down, so the bar is full only when done equals total; a total of
        // 0 divides by 1.
        const int filled = static_cast<int>(width * done / (total ? total : 1));
        std::string text = "[" + std::string(static_cast<size_t>(filled), '#');
        // Pads with dots to width + 1 characters, the opening bracket included.
        text.resize(static_cast<size_t>(width) + 1, '.');
        return text + "]";
    };
    const int fixed = static_cast<int>(count.size()) + 2;  // and the brackets
    // At 80 columns, room is 79 and " 40/100" makes fixed 9, so the bar gets 30 unless the speed
    // text leaves less.
    if (fixed + kShortestBar + static_cast<int>(speed.size()) <= room)
        return bar(std::min(kLongestBar, room - fixed - static_cast<int>(speed.size()))) + count +
               speed;
    if (fixed + kShortestBar <= room) return bar(std::min(kLongestBar, room - fixed)) + count;
    // Too narrow even for a 10-wide bar: only the count, without its leading space, cut to room.
    std::string line = count.substr(1);
    if (static_cast<int>(line.size()) > room) line.resize(static_cast<size_t>(std::max(room, 0)));
    return line;
}

}  // namespace tovincli
