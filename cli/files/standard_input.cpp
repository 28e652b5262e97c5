/*
 * Copies standard input into an anonymous memory file and returns a /proc/self/fd path that names
 * it, so a reader that takes only a path can read it. StandardInputAsFile refuses a terminal
 * first; CopyIntoMemoryFile then reads 64 KiB at a time and passes each chunk to WriteAll, until
 * end of input, a read error or the limit.
 */
#include "standard_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovincli {

namespace {

// write may store fewer bytes than asked, so it loops; EINTR retries, and a zero return counts as
// failure so the loop cannot spin.
bool WriteAll(int to, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(to, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

int CopyIntoMemoryFile(int from, uint64_t limit, std::string& reason) {
    const int copy = memfd_create("standard input", MFD_CLOEXEC);
    if (copy < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    char buffer[1 << 16];
    uint64_t total = 0;
    for (;;) {
        const ssize_t count = read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            reason = std::string("cannot read standard input: ") + std::strerror(errno);
            break;
        }
        // At end of input the file is returned open; empty input gives an empty file.
        if (count == 0) return copy;
        total += static_cast<uint64_t>(count);
        // Checked before the chunk is written, so the memory file never holds more than limit
        // bytes.
        if (total > limit) {
            reason = "standard input holds more than " + std::to_string(limit) +
                     " bytes, more than any picture tovin reads; name the file instead";
            break;
        }
        if (!WriteAll(copy, buffer, static_cast<size_t>(count))) {
            reason = std::string("cannot keep standard input: ") + std::strerror(errno);
            break;
        }
    }
    // Every failure breaks out to here, so the half-filled memory file is closed.
    close(copy);
    return -1;
}

std::string StandardInputAsFile(std::string& reason) {
    if (isatty(STDIN_FILENO)) {
        reason = "standard input is a terminal; pipe a picture into tovin or name a file";
        return {};
    }
    const int copy = CopyIntoMemoryFile(STDIN_FILENO, kLargestStandardInput, reason);
    if (copy < 0) return {};
    return "/proc/self/fd/" + std::to_string(copy);  // open until the process ends
}

}  // namespace tovincli
