#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tovin {
namespace platform {

namespace {

// Closes the descriptor however the read ends.
struct OpenFile {
    int descriptor;
    ~OpenFile() {
        if (descriptor >= 0) close(descriptor);
    }
};

}  // namespace

SettingsFileBytes ReadSettingsFileBytes(const char* path) {
    SettingsFileBytes file;
    // O_NONBLOCK: opening a named pipe for reading would wait for a writer.
    // O_NOCTTY: a terminal named here must not become ours.
    const OpenFile opened{open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (opened.descriptor < 0) {
        file.error = errno;
        file.outcome = errno == ENOENT || errno == ENOTDIR ? SettingsFileRead::Missing
                                                           : SettingsFileRead::Unreadable;
        return file;
    }
    struct stat info;
    if (fstat(opened.descriptor, &info) != 0) {
        file.error = errno;
        file.outcome = SettingsFileRead::Unreadable;
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.mode = info.st_mode;
        file.outcome = SettingsFileRead::NotAFile;
        return file;
    }
    if (info.st_size > off_t(kLargestSettingsFile)) {
        file.outcome = SettingsFileRead::TooLarge;
        return file;
    }
    // Room for the size fstat gave and one byte more. A file that grows
    // meanwhile is read on, but never beyond one byte over the cap.
    file.bytes.resize(size_t(info.st_size) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == file.bytes.size()) {
            if (filled > kLargestSettingsFile) break;
            file.bytes.resize(std::min(2 * filled, kLargestSettingsFile + 1));
        }
        const ssize_t count = read(opened.descriptor, &file.bytes[filled], file.bytes.size() - filled);
        if (count == 0) break;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            file.error = errno;
            file.bytes.clear();
            file.outcome = SettingsFileRead::Unreadable;
            return file;
        }
        filled += size_t(count);
    }
    if (filled > kLargestSettingsFile) {
        file.bytes.clear();
        file.outcome = SettingsFileRead::TooLarge;
        return file;
    }
    file.bytes.resize(filled);
    file.outcome = SettingsFileRead::Read;
    return file;
}

}  // namespace platform
}  // namespace tovin
