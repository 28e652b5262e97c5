// Which inputs are pictures to read: a file is looked at, never opened unless
// it is a regular file (a named pipe or a device could block or be consumed).
#pragma once

#include <filesystem>
#include <string>

namespace tovincli {

// Why the path cannot be read as a picture without opening anything but a
// regular file: the system's own words when it cannot be looked at or read,
// "is a named pipe, not a file"... Empty for a readable regular file.
std::string UnreadableInputReason(const std::string& path);

// Whether a file found in a folder is taken for a picture, by its name alone:
// not hidden, and an extension of a format tovin reads.
bool IsPictureFileName(const std::filesystem::path& name);

// Whether a reader knows the file's content as a picture, from its first bytes
// (or, for formats without a signature, its name); nothing is decoded.
bool LooksLikePicture(const std::string& path);

}  // namespace tovincli
