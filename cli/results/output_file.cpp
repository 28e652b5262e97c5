#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "descriptor.h"
#include "folder_access.h"
#include "library_messages.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// Temporary names of writes in progress, for the interrupt handler: the folder's
// descriptor and the name in it; a slot is claimed by a writer for the time its
// named temporary file exists (and its folder descriptor is open).
constexpr int kTemporarySlots = 512;
struct TemporarySlot {
    int folder;
    char name[NAME_MAX + 1];
};
TemporarySlot temporaryFiles[kTemporarySlots];
std::atomic<bool> slotInUse[kTemporarySlots];

class InterruptCleanup {
public:
    InterruptCleanup(int folder, const std::string& name) {
        for (int i = 0; i < kTemporarySlots; ++i) {
            bool expected = false;
            if (name.size() <= NAME_MAX && slotInUse[i].compare_exchange_strong(expected, true)) {
                temporaryFiles[i].folder = folder;
                std::memcpy(temporaryFiles[i].name, name.c_str(), name.size() + 1);
                slot_ = i;
                return;
            }
        }
    }
    // The file has its final name or is gone; the handler must not touch it.
    ~InterruptCleanup() {
        if (slot_ >= 0) slotInUse[slot_].store(false);
    }
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

private:
    int slot_ = -1;
};

void RemoveTemporaryFilesAndStop(int signal) {
    for (int i = 0; i < kTemporarySlots; ++i)
        if (slotInUse[i].load()) unlinkat(temporaryFiles[i].folder, temporaryFiles[i].name, 0);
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

// A temporary name says whose it is in words nobody would type for a file of
// their own: ".NAME.tovin-unfinished-" and twelve random letters and digits.
constexpr const char kTemporaryMark[] = ".tovin-unfinished-";
constexpr size_t kTemporarySuffixLength = 12;

std::string RandomSuffix() {
    thread_local std::mt19937_64 random(std::random_device{}());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (size_t i = 0; i < kTemporarySuffixLength; ++i)
        suffix += letters[random() % (sizeof letters - 1)];
    return suffix;
}

std::string NewTemporaryName(const std::string& target) {
    return "." + target + kTemporaryMark + RandomSuffix();
}

// Gives a finished temporary file the target's name.
WriteResult Publish(int folder, const std::string& temporary, const std::string& target,
                    bool replace, std::string& reason) {
    if (replace) {
        if (renameat(folder, temporary.c_str(), folder, target.c_str()) == 0)
            return WriteResult::Written;
    } else {
        if (renameat2(folder, temporary.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0)
            return WriteResult::Written;
        if (errno == EINVAL || errno == ENOSYS) {  // file systems without it
            if (linkat(folder, temporary.c_str(), folder, target.c_str(), 0) == 0) {
                unlinkat(folder, temporary.c_str(), 0);
                return WriteResult::Written;
            }
        }
        if (errno == EEXIST) {
            unlinkat(folder, temporary.c_str(), 0);
            return WriteResult::Exists;
        }
    }
    reason = std::strerror(errno);
    unlinkat(folder, temporary.c_str(), 0);
    return WriteResult::Failed;
}

// A named temporary file beside the target, for file systems without nameless files.
WriteResult WriteThroughNamedFile(const FileContent& content, int folder, const std::string& target,
                                  bool replace, std::string& reason) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = NewTemporaryName(target);
        fd = openat(folder, temporary.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        reason = std::strerror(errno);
        return WriteResult::Failed;
    }
    InterruptCleanup guard(folder, temporary);
    fchmod(fd, 0666 & ~kUmask);
    reason = FillAndClose(content, fd);
    if (!reason.empty()) {
        unlinkat(folder, temporary.c_str(), 0);
        return WriteResult::Failed;
    }
    return Publish(folder, temporary, target, replace, reason);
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

namespace {

struct timespec TimeOf(const struct stat& info) { return info.st_mtim; }

// The time the file system gives a file written through fd now; closes fd.
std::optional<struct timespec> StampedTime(int fd) {
    // A write and its flush make a file server set the time itself.
    struct stat info;
    const bool stamped = write(fd, "t", 1) == 1 && fsync(fd) == 0 && fstat(fd, &info) == 0;
    close(fd);
    if (!stamped) return std::nullopt;
    return TimeOf(info);
}

// The folder's own "now": the time its file system gives a file written in it
// now, which on a file server is the server's clock, not this machine's. The
// file has no name where the file system allows (nothing watching the folder
// sees it), else a temporary name for the moment it lives.
std::optional<struct timespec> FolderNow(int folder) {
    const int nameless = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (nameless >= 0) return StampedTime(nameless);
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::string name = NewTemporaryName("clock");
        const int fd =
            openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::nullopt;
        InterruptCleanup guard(folder, name);  // an interrupted run leaves it no more than a result's
        const std::optional<struct timespec> now = StampedTime(fd);
        unlinkat(folder, name.c_str(), 0);
        return now;
    }
    return std::nullopt;
}

}  // namespace

size_t RemoveStaleTemporaryFiles(int folder) {
    const std::optional<struct timespec> now = FolderNow(folder);
    if (!now) return 0;  // a folder that takes no file has nothing of ours to sweep
    const time_t staleBefore = now->tv_sec - std::chrono::seconds(kStaleTemporaryAge).count();
    std::vector<std::string> names;
    std::string reason;
    if (!ListFolder(folder, names, reason)) return 0;
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return !IsTemporaryName(name); }),
                names.end());
    size_t removed = 0;
    for (const std::string& name : names) {
        // Only a file tovin could have left: a regular file of this user with
        // no other name, looked at without following a link.
        struct stat info;
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1)
            continue;
        if (TimeOf(info).tv_sec < staleBefore && unlinkat(folder, name.c_str(), 0) == 0) ++removed;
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

WriteResult WriteBitmapFileAt(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, int folder,
                              const std::string& target, bool replace, std::string& reason,
                              Publishing publishing) {
    return WriteFileAt(SavedBitmap(bitmap, format, flags), folder, target, replace, reason,
                       publishing);
}

WriteResult WriteBytesFile(const std::vector<uint8_t>& bytes, const fs::path& target, bool replace,
                           std::string& reason) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const Descriptor opened(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) {
        reason = std::strerror(errno);
        return WriteResult::Failed;
    }
    return WriteBytesFileAt(bytes, opened.get(), target.filename().string(), replace, reason);
}

WriteResult WriteBytesFileAt(const std::vector<uint8_t>& bytes, int folder,
                             const std::string& target, bool replace, std::string& reason,
                             Publishing publishing) {
    const FileContent content = [&bytes](FILE* stream) -> std::string {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()) return {};
        return std::strerror(errno);
    };
    return WriteFileAt(content, folder, target, replace, reason, publishing);
}

WriteResult WriteFile(const FileContent& content, const fs::path& target, bool replace,
                      std::string& reason) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return WriteResult::Failed;
    }
    const WriteResult result = WriteFileAt(content, fd, target.filename().string(), replace, reason);
    close(fd);
    return result;
}

bool WriteFailureMayPass(const std::string& reason) {
    for (const int error : {ENOSPC, EDQUOT, ENOENT})
        if (reason == std::strerror(error)) return true;
    return false;
}

WriteResult WriteFileAt(const FileContent& content, int folder, const std::string& target,
                        bool replace, std::string& reason, Publishing publishing) {
    // A nameless file vanishes by itself if the process dies before it is named.
    const int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return WriteThroughNamedFile(content, folder, target, replace, reason);

    const int named = dup(fd);  // kept open to give the file a name afterwards
    reason = FillAndClose(content, fd);
    if (!reason.empty() || named < 0) {
        if (named >= 0) close(named);
        if (reason.empty()) reason = std::strerror(errno);
        return WriteResult::Failed;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(named);
    WriteResult result;
    if (!replace && publishing == Publishing::ByLink) {
        // link fails rather than replace an existing name
        if (linkat(AT_FDCWD, procPath.c_str(), folder, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            result = WriteResult::Written;
        else if (errno == EEXIST)
            result = WriteResult::Exists;
        else {
            reason = std::strerror(errno);
            result = WriteResult::Failed;
        }
    } else {
        // Replacing, or arriving by a rename, takes a name to rename: a temporary one.
        const std::string temporary = NewTemporaryName(target);
        InterruptCleanup guard(folder, temporary);
        if (linkat(AT_FDCWD, procPath.c_str(), folder, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            result = Publish(folder, temporary, target, replace, reason);
        } else {
            reason = std::strerror(errno);
            result = WriteResult::Failed;
        }
    }
    close(named);
    return result;
}

}  // namespace tovincli
