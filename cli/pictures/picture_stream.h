// The picture's open file, as each library wants to read it: a stdio stream
// (libjpeg, libpng, FreeImage's handle I/O), a descriptor of its own (libtiff),
// or its bytes. Every one reads the file that was opened and checked, from its
// start, never its name again.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace tovincli {

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// A stream over a duplicate of file, at its start; null when the system
// refuses one. Closing it leaves file open. The duplicate shares file's
// position, so one reader at a time (a picture is read by one thread).
Stream StreamOf(int file);

// A duplicate of file at its start, for a library that closes what it is
// given (libtiff); -1 when the system refuses one.
int DescriptorAtStart(int file);

// FreeImage's I/O over a Stream: FreeImage_LoadFromHandle(format, &io, stream.get()).
FreeImageIO StreamIo();

// The file's bytes from its start, at most limit of them (more: false).
bool ReadAllBytes(int file, size_t limit, std::vector<uint8_t>& bytes);

}  // namespace tovincli
