/*
 * Gives decoders their own read handles on a picture's open descriptor: duplicates rewound to the
 * start, FILE streams over them, FreeImageIO callbacks over such a stream, and a whole-file read
 * by offset.
 */
#include "picture_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovincli {

namespace {

// The handle is the FILE* itself; writing always reports 0 items.
unsigned DLL_CALLCONV ReadFrom(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<std::FILE*>(handle)));
}

unsigned DLL_CALLCONV WriteNothing(void*, unsigned, unsigned, fi_handle) { return 0; }

int DLL_CALLCONV SeekIn(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}

long DLL_CALLCONV TellIn(fi_handle handle) { return std::ftell(static_cast<std::FILE*>(handle)); }

}  // namespace

int DescriptorAtStart(int file) {
    // The duplicate shares its file offset with the original, so rewinding it also rewinds the
    // caller's descriptor.
    const int copy = fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -1;
    if (lseek(copy, 0, SEEK_SET) != 0) {
        close(copy);
        return -1;
    }
    return copy;
}

Stream StreamOf(int file) {
    const int copy = DescriptorAtStart(file);
    if (copy < 0) return nullptr;
    std::FILE* stream = fdopen(copy, "rb");
    // On failure the duplicate is closed here; on success the stream owns it and closes it.
    if (!stream) close(copy);
    return Stream(stream);
}

FreeImageIO StreamIo() { return FreeImageIO{&ReadFrom, &WriteNothing, &SeekIn, &TellIn}; }

bool ReadAllBytes(int file, size_t limit, std::vector<uint8_t>& bytes) {
    struct stat info;
    // A file over the limit is refused before anything is allocated.
    if (fstat(file, &info) != 0 || info.st_size < 0 || static_cast<uint64_t>(info.st_size) > limit)
        return false;
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t read = 0;
    while (read < bytes.size()) {
        // pread reads at an explicit offset and leaves the shared offset alone; EINTR retries the
        // read.
        const ssize_t count = pread(file, bytes.data() + read, bytes.size() - read, static_cast<off_t>(read));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // the file shrank: what was there is what is read
        read += static_cast<size_t>(count);
    }
    bytes.resize(read);
    return true;
}

}  // namespace tovincli
