// What tovin says on stderr while a batch runs: one line per failed picture,
// and a progress bar when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace tovincli {

// The bar's line for a terminal of this many columns, never wider than
// columns - 1 (the last column would wrap on some terminals): the bar shrinks
// first, then the speed and time left are dropped, then the bar itself.
std::string ProgressLine(size_t done, size_t total, double seconds, int columns);

class BatchReporter {
public:
    // showBar: draw the bar (the caller decides: a terminal, several pictures, not quiet).
    BatchReporter(size_t total, bool showBar);

    // "tovin: FILE: reason", above the bar.
    void Failure(const std::string& file, const std::string& reason);
    // "tovin: FILE: warning: text", above the bar; the picture is framed all the same.
    void Warning(const std::string& file, const std::string& warning);
    // One more picture is finished, framed or not; skipped ones count too.
    void Finished();
    // A picture whose result exists already: counted, and said once in the summary.
    void Skipped();
    // Clears the bar.
    void Close();

    size_t Failures() const { return failures_; }
    size_t Skips() const { return skips_; }

private:
    void DrawBar(bool force);
    void ClearBar();

    std::mutex mutex_;
    const size_t total_;
    const bool showBar_;
    size_t done_ = 0;
    size_t failures_ = 0;
    size_t skips_ = 0;
    bool barShown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace tovincli
