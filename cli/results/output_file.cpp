#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "library_messages.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// Temporary names of writes in progress, for the interrupt handler; a slot is
// claimed by a writer for the time its named temporary file exists.
constexpr int kTemporarySlots = 512;
char temporaryNames[kTemporarySlots][PATH_MAX];
std::atomic<bool> slotInUse[kTemporarySlots];

class TemporaryName {
public:
    explicit TemporaryName(const std::string& path) {
        for (int i = 0; i < kTemporarySlots; ++i) {
            bool expected = false;
            if (path.size() < PATH_MAX &&
                slotInUse[i].compare_exchange_strong(expected, true)) {
                std::memcpy(temporaryNames[i], path.c_str(), path.size() + 1);
                slot_ = i;
                return;
            }
        }
    }
    // The file has its final name or is gone; the handler must not touch it.
    ~TemporaryName() {
        if (slot_ >= 0) slotInUse[slot_].store(false);
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

private:
    int slot_ = -1;
};

void RemoveTemporaryFilesAndStop(int signal) {
    for (int i = 0; i < kTemporarySlots; ++i)
        if (slotInUse[i].load()) unlink(temporaryNames[i]);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// FreeImage writes through these, to a stdio stream over our file descriptor.
unsigned DLL_CALLCONV WriteBytes(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fwrite(buffer, size, count, static_cast<FILE*>(handle)));
}
unsigned DLL_CALLCONV ReadBytes(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}
int DLL_CALLCONV Seek(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<FILE*>(handle), offset, origin);
}
long DLL_CALLCONV Tell(fi_handle handle) { return std::ftell(static_cast<FILE*>(handle)); }

// Writes the file's content into the open file and closes it. Empty on
// success, else why not.
std::string FillAndClose(const FileContent& content, int fd) {
    FILE* stream = fdopen(fd, "w+b");
    if (!stream) {
        const std::string why = std::strerror(errno);
        close(fd);
        return why;
    }
    const std::string failure = content(stream);
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const int flushError = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!failure.empty()) return failure;
    if (!flushed) return std::strerror(flushError);
    if (!closed) return std::strerror(errno);
    return {};
}

FileContent SavedBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags) {
    return [=](FILE* stream) -> std::string {
        FreeImageIO io{&ReadBytes, &WriteBytes, &Seek, &Tell};
        ClearCaughtMessages();
        if (FreeImage_SaveToHandle(format, bitmap, &io, stream, flags)) return {};
        const std::string caught = CaughtMessages();
        return std::string("FreeImage could not write it as ") + FreeImage_GetFormatFromFIF(format) +
               (caught.empty() ? "" : " (" + caught + ")");
    };
}

// Read once, before any thread starts: umask can only be read by setting it.
const mode_t kUmask = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}();

constexpr const char kTemporaryMark[] = ".tovin-";
constexpr size_t kTemporarySuffixLength = 6;  // as mkstemp's XXXXXX

std::string RandomSuffix() {
    thread_local std::mt19937 random(std::random_device{}());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (size_t i = 0; i < kTemporarySuffixLength; ++i)
        suffix += letters[random() % (sizeof letters - 1)];
    return suffix;
}

std::string HiddenTemporaryPath(const fs::path& target) {
    std::string name = ".";
    name += target.filename().string();
    name += kTemporaryMark;
    return (target.parent_path() / name).string();
}

// Gives a finished temporary file the target's name.
WriteResult Publish(const std::string& temporary, const fs::path& target, bool replace,
                    std::string& reason) {
    if (replace) {
        if (rename(temporary.c_str(), target.c_str()) == 0) return WriteResult::Written;
    } else {
        if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0)
            return WriteResult::Written;
        if (errno == EINVAL || errno == ENOSYS) {  // file systems without it
            if (link(temporary.c_str(), target.c_str()) == 0) {
                unlink(temporary.c_str());
                return WriteResult::Written;
            }
        }
        if (errno == EEXIST) {
            unlink(temporary.c_str());
            return WriteResult::Exists;
        }
    }
    reason = std::strerror(errno);
    unlink(temporary.c_str());
    return WriteResult::Failed;
}

// A named temporary file beside the target, for file systems without nameless files.
WriteResult WriteThroughNamedFile(const FileContent& content, const fs::path& target, bool replace,
                                  std::string& reason) {
    std::string temporary = HiddenTemporaryPath(target) + "XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return WriteResult::Failed;
    }
    TemporaryName guard(temporary);
    fchmod(fd, 0666 & ~kUmask);
    reason = FillAndClose(content, fd);
    if (!reason.empty()) {
        unlink(temporary.c_str());
        return WriteResult::Failed;
    }
    return Publish(temporary, target, replace, reason);
}

}  // namespace

bool IsTemporaryName(const std::string& fileName) {
    const size_t mark = fileName.rfind(kTemporaryMark);
    if (fileName.size() < 2 || fileName[0] != '.' || mark == std::string::npos || mark < 2 ||
        fileName.size() != mark + std::strlen(kTemporaryMark) + kTemporarySuffixLength)
        return false;
    for (size_t i = mark + std::strlen(kTemporaryMark); i < fileName.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(fileName[i]))) return false;
    return true;
}

size_t RemoveStaleTemporaryFiles(const fs::path& folder, fs::file_time_type started) {
    const fs::file_time_type staleBefore = started - std::chrono::minutes(1);
    size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code fileError;
        if (!IsTemporaryName(it->path().filename().string()) ||
            !it->is_regular_file(fileError) || it->is_symlink(fileError))
            continue;
        const fs::file_time_type written = it->last_write_time(fileError);
        if (!fileError && written < staleBefore && fs::remove(it->path(), fileError)) ++removed;
    }
    return removed;
}

bool EncodeBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags,
                  std::vector<uint8_t>& bytes, std::string& reason) {
    FIMEMORY* memory = FreeImage_OpenMemory(nullptr, 0);
    if (!memory) {
        reason = "not enough memory";
        return false;
    }
    ClearCaughtMessages();
    BYTE* data = nullptr;
    DWORD size = 0;
    const bool encoded = FreeImage_SaveToMemory(format, bitmap, memory, flags) &&
                         FreeImage_AcquireMemory(memory, &data, &size);
    if (encoded) {
        bytes.assign(data, data + size);
    } else {
        const std::string caught = CaughtMessages();
        reason = std::string("FreeImage could not write it as ") +
                 FreeImage_GetFormatFromFIF(format) + (caught.empty() ? "" : " (" + caught + ")");
    }
    FreeImage_CloseMemory(memory);
    return encoded;
}

std::string WriteBytesToDescriptor(const std::vector<uint8_t>& bytes, int fd) {
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::strerror(errno);
        written += static_cast<size_t>(count);
    }
    return {};
}

void RemoveTemporaryFilesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = &RemoveTemporaryFilesAndStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

WriteResult WriteBitmapFile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags,
                            const fs::path& target, bool replace, std::string& reason) {
    return WriteFile(SavedBitmap(bitmap, format, flags), target, replace, reason);
}

WriteResult WriteBytesFile(const std::vector<uint8_t>& bytes, const fs::path& target, bool replace,
                           std::string& reason) {
    const FileContent content = [&bytes](FILE* stream) -> std::string {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()) return {};
        return std::strerror(errno);
    };
    return WriteFile(content, target, replace, reason);
}

WriteResult WriteFile(const FileContent& content, const fs::path& target, bool replace,
                      std::string& reason) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // A nameless file vanishes by itself if the process dies before it is named.
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return WriteThroughNamedFile(content, target, replace, reason);

    const int named = dup(fd);  // kept open to give the file a name afterwards
    reason = FillAndClose(content, fd);
    if (!reason.empty() || named < 0) {
        if (named >= 0) close(named);
        if (reason.empty()) reason = std::strerror(errno);
        return WriteResult::Failed;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(named);
    WriteResult result;
    if (!replace) {
        // link fails rather than replace an existing name
        if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            result = WriteResult::Written;
        else if (errno == EEXIST)
            result = WriteResult::Exists;
        else {
            reason = std::strerror(errno);
            result = WriteResult::Failed;
        }
    } else {
        const std::string temporary = HiddenTemporaryPath(target) + RandomSuffix();
        TemporaryName guard(temporary);
        if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            result = Publish(temporary, target, true, reason);
        } else {
            reason = std::strerror(errno);
            result = WriteResult::Failed;
        }
    }
    close(named);
    return result;
}

}  // namespace tovincli
