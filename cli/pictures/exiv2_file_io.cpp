/*
 * Chooses once, in the constructor, between Exiv2's own file map and a private copy of the file.
 * The mmap and munmap overrides then either pass through to FileIo or fill and free copy_. The
 * copy is read with pread at absolute offsets, so the descriptor's shared file offset is left
 * where it was.
 */
#include "exiv2_file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <exiv2/error.hpp>

#include "trusted_folder.h"

namespace tovincli {

CopiedMapFileIo::CopiedMapFileIo(int file, const std::string& path) : FileIo(path), file_(file) {
    struct stat info;
    // When fstat fails, size_ stays 0 and othersMayWrite_ stays true, so mmap returns an empty
    // copy rather than mapping the file.
    if (fstat(file, &info) != 0) return;
    size_ = static_cast<size_t>(info.st_size);
    // A group the user alone is in (umask 002's private group) is the user's.
    static const gid_t privateGroup = PrivateGroupOf(geteuid());
    othersMayWrite_ = info.st_uid != geteuid() || (info.st_mode & S_IWOTH) != 0 ||
                      ((info.st_mode & S_IWGRP) != 0 && info.st_gid != privateGroup);
}

Exiv2::byte* CopiedMapFileIo::mmap(bool isWriteable) {
    if (isWriteable) throw Exiv2::Error(Exiv2::kerCallFailed, path(), "map for writing", "mmap");
    if (!othersMayWrite_) return FileIo::mmap(false);
    copy_.assign(size_, 0);
    for (size_t done = 0; done < copy_.size();) {
        const ssize_t count = pread(file_, copy_.data() + done, copy_.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // cut short or unreadable: zeros, which Exiv2 judges as data
        done += static_cast<size_t>(count);
    }
    return copy_.data();
}

int CopiedMapFileIo::munmap() {
    if (!othersMayWrite_) return FileIo::munmap();
    std::vector<Exiv2::byte>().swap(copy_);
    return 0;
}

}  // namespace tovincli
