// What a hot folder says while it runs: on a terminal, one status line (what
// was framed, what is waiting) with failures above it; otherwise one line per
// result on stdout and per failure on stderr, for logs and scripts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tovincli {

struct WatchCounts {
    size_t framed = 0;
    size_t failed = 0;
    size_t skipped = 0;
    size_t waiting = 0;  // arrived or being written, not yet framed
};

// The status line for a terminal of this many columns, never wider than
// columns - 1 (the last column would wrap on some terminals).
std::string WatchStatusLine(const std::string& watched, const WatchCounts& counts,
                            const std::string& lastFramed, int columns);

// Used from one thread.
class WatchReport {
public:
    // statusLine: draw it on stderr; resultLines: a line per result on stdout.
    WatchReport(std::string watched, bool statusLine, bool resultLines);

    void Framed(const std::string& input, const std::filesystem::path& output);
    // A picture that arrived after the start whose result exists.
    void Skipped(const std::string& input, const std::filesystem::path& output);
    // "tovin: FILE: reason", above the status line.
    void Failure(const std::string& input, const std::string& reason);
    // Redraws the status line when the counts changed.
    void Update(const WatchCounts& counts);
    void Close();

private:
    void Draw();
    void Clear();

    const std::string watched_;
    const bool statusLine_;
    const bool resultLines_;
    WatchCounts counts_;
    std::string lastFramed_;
    bool shown_ = false;
};

}  // namespace tovincli
