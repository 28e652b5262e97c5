// Exiv2's file reader over a picture's open descriptor. Exiv2 reads a TIFF
// through a map of the whole file, and a mapped page past the end of a file
// cut short meanwhile ends the process with SIGBUS. Where someone else could
// cut the file short (another user's file in a shared drop folder, or one
// others may write), the map is a copy read through the descriptor; the
// user's own files, writable by the user's private group at most, are mapped
// as before, costing no memory.
#pragma once

#include <exiv2/basicio.hpp>

#include <string>
#include <vector>

namespace tovincli {

class CopiedMapFileIo final : public Exiv2::FileIo {
public:
    // file stays the caller's; path names it (/proc/self/fd/N) for Exiv2.
    // The size is the file's now, and stays so for Exiv2.
    CopiedMapFileIo(int file, const std::string& path);

    // Whether someone other than the user could change the file.
    bool copiesMap() const { return othersMayWrite_; }

    // The file mapped, or where others may write it its bytes as they are
    // when asked, read through the descriptor, as many as its size said:
    // where it is shorter now the rest is zeros.
    Exiv2::byte* mmap(bool isWriteable = false) override;
    int munmap() override;
    size_t size() const override { return size_; }

private:
    int file_;
    size_t size_ = 0;
    bool othersMayWrite_ = true;
    std::vector<Exiv2::byte> copy_;
};

}  // namespace tovincli
