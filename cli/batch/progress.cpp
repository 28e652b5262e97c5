/*
 * Keeps a batch's counts and draws its progress bar on stderr, every call under one mutex so that
 * calls from several threads do not interleave their output. Each message first clears the bar's
 * line, prints its own line, then redraws the bar below it. Finished redraws at most once per 100
 * ms unless it finishes the last picture. barShown_ records whether the line holds a bar, so
 * clearing does nothing when none is drawn.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "report.h"

namespace tovincli {

namespace {

constexpr int kAssumedColumns = 80;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Asked at every redraw, so that the bar follows a resized window.
int TerminalColumns() {
    struct winsize size {};
    // A failed ioctl, as when stderr is not a terminal, or a width of 0 falls back to 80 columns.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kAssumedColumns;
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

void BatchReporter::Warning(const std::string& file, const std::string& warning) {
    std::lock_guard lock(mutex_);
    ClearBar();
    ReportError(file + ": warning: " + warning);
    DrawBar(true);
}

void BatchReporter::Finished() {
    std::lock_guard lock(mutex_);
    ++done_;
    // The last picture forces a draw, so the bar always ends showing total/total.
    DrawBar(done_ == total_);
}

void BatchReporter::Skipped() {
    std::lock_guard lock(mutex_);
    ++skips_;
}

void BatchReporter::Close() {
    std::lock_guard lock(mutex_);
    ClearBar();
}

void BatchReporter::ClearBar() {
    if (!barShown_) return;
    // A carriage return goes to the line's start, then the escape erases to the end of the line.
    std::fputs("\r\033[K", stderr);
    barShown_ = false;
}

void BatchReporter::DrawBar(bool force) {
    if (!showBar_) return;
    const auto now = std::chrono::steady_clock::now();
    // Unforced redraws within 100 ms of the last are skipped; the first draw always happens
    // because barShown_ starts false.
    if (!force && barShown_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;

    const double seconds = std::chrono::duration<double>(now - start_).count();
    // The erase after the text removes what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K",
                 ProgressLine(done_, total_, seconds, TerminalColumns()).c_str());
    std::fflush(stderr);
    barShown_ = true;
}

}  // namespace tovincli
