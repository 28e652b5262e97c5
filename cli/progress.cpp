/*
 * Shows a batch's progress as one self-redrawn bar line on stderr, with every public call holding
 * the mutex so workers can report concurrently. The constructor draws the bar at once. Finished
 * counts a picture and redraws at most every 100 ms, but always for the last one. Failure erases
 * the bar, prints the error on a clean line and redraws it. Close erases it for good.
 */
#include "progress.h"

#include <cstdio>

#include "commands.h"

namespace tovincli {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string MinutesAndSeconds(double seconds) {
    // Rounds to the nearest second, so 125.6 s gives 126 and prints as "2:06".
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

BatchReporter::BatchReporter(size_t total, bool showBar)
    : total_(total), showBar_(showBar), start_(std::chrono::steady_clock::now()) {
    std::lock_guard lock(mutex_);
    DrawBar(true);
}

void BatchReporter::Failure(const std::string& file, const std::string& reason) {
    std::lock_guard lock(mutex_);
    ++failures_;
    ClearBar();
    ReportError(file + ": " + reason);
    DrawBar(true);
}

void BatchReporter::Finished() {
    std::lock_guard lock(mutex_);
    ++done_;
    DrawBar(done_ == total_);
}

void BatchReporter::Close() {
    std::lock_guard lock(mutex_);
    ClearBar();
}

void BatchReporter::ClearBar() {
    if (!barShown_) return;
    // The carriage return goes back to the start of the line, and the escape erases the old bar
    // there.
    std::fputs("\r\033[K", stderr);
    barShown_ = false;
}

void BatchReporter::DrawBar(bool force) {
    if (!showBar_) return;
    const auto now = std::chrono::steady_clock::now();
    // Forced draws, and the first one, skip the throttle.
    if (!force && barShown_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;

    const double seconds = std::chrono::duration<double>(now - start_).count();
    // For example, 7 of 10 done gives 30 * 7 / 10 = 21 '#'. A total of 0 divides by 1 instead,
    // giving an empty bar.
    const int filled = static_cast<int>(kBarWidth * done_ / (total_ ? total_ : 1));
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::string speed = "";
    if (done_ > 0 && seconds > 0) {
        // For example, 5 done in 2 s gives 2.5/s, and 10 still to do then leaves 4 s, shown as
        // "0:04".
        const double rate = done_ / seconds;
        char text[64];
        std::snprintf(text, sizeof text, "  %.1f pictures/s  %s left", rate,
                      MinutesAndSeconds((total_ - done_) / rate).c_str());
        speed = text;
    }
    std::fprintf(stderr, "\r[%s] %zu/%zu%s\033[K", bar.c_str(), done_, total_, speed.c_str());
    std::fflush(stderr);
    barShown_ = true;
}

}  // namespace tovincli
