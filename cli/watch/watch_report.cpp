/*
 * Writes what a running hot folder reports. The status line lives on stderr and is redrawn in
 * place: a carriage return, the text, then an erase to the end of the line. Result lines go to
 * stdout and failures go through ReportError. Failure clears the status line first and draws it
 * again after, so the error gets a line of its own. shown_ records whether Draw left a line on
 * screen, so Clear erases only what is there. Framed only stores lastFramed_; the name appears at
 * the next Draw.
 */
#include "watch_report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "report.h"

namespace tovincli {

namespace {

constexpr int kAssumedColumns = 80;

int TerminalColumns() {
    struct winsize size {};
    // ioctl fails when stderr is not a terminal, and some pseudo-terminals report zero columns;
    // both fall back to 80.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kAssumedColumns;
}

// A file name may hold terminal controls; shown as '?' as ls shows them.
std::string Printable(std::string text) {
    // The cast keeps bytes of 0x80 and above, such as those of UTF-8 names, from counting as
    // negative and being replaced.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

}  // namespace

std::string WatchStatusLine(const std::string& watched, const WatchCounts& counts,
                            const std::string& lastFramed, int columns) {
    std::string line = "watching " + watched + ": " + std::to_string(counts.framed) + " framed";
    if (counts.failed) line += ", " + std::to_string(counts.failed) + " failed";
    if (counts.skipped) line += ", " + std::to_string(counts.skipped) + " skipped";
    line += ", " + std::to_string(counts.waiting) + " waiting";
    if (!lastFramed.empty()) line += "; last " + lastFramed;
    // Applied to the whole line, so the watched name and the last picture are covered too.
    line = Printable(line);
    // room counts bytes: 80 columns leave 79, and one column or fewer leaves an empty line.
    const size_t room = static_cast<size_t>(std::max(columns - 1, 0));
    if (line.size() > room) line.resize(room);
    return line;
}

WatchReport::WatchReport(std::string watched, bool statusLine, bool resultLines)
    : watched_(std::move(watched)), statusLine_(statusLine), resultLines_(resultLines) {
    Draw();
}

void WatchReport::Framed(const std::string& input, const std::filesystem::path& output) {
    lastFramed_ = input;
    if (!resultLines_) return;
    std::printf("framed %s -> %s\n", Printable(input).c_str(), Printable(output.string()).c_str());
    // Flushed per line, since stdout piped to a log is otherwise held in a buffer.
    std::fflush(stdout);
}

void WatchReport::Skipped(const std::string& input, const std::filesystem::path& output) {
    if (!resultLines_) return;
    std::printf("skipped %s: %s exists; --overwrite replaces it\n", Printable(input).c_str(),
                Printable(output.string()).c_str());
    std::fflush(stdout);
}

void WatchReport::Failure(const std::string& input, const std::string& reason) {
    Clear();
    ReportError(input + ": " + reason);
    Draw();
}

void WatchReport::Update(const WatchCounts& counts) {
    // A new lastFramed_ alone does not redraw; it shows with the next change of a count.
    const bool changed = counts.framed != counts_.framed || counts.failed != counts_.failed ||
                         counts.skipped != counts_.skipped || counts.waiting != counts_.waiting;
    counts_ = counts;
    if (changed) Draw();
}

void WatchReport::Close() { Clear(); }

void WatchReport::Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    shown_ = false;
}

void WatchReport::Draw() {
    if (!statusLine_) return;
    std::fprintf(stderr, "\r%s\033[K",
                 WatchStatusLine(watched_, counts_, lastFramed_, TerminalColumns()).c_str());
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace tovincli
