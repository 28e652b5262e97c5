// Which inputs are pictures to read: a file is opened as input_file.h opens
// it, so that a named pipe or a device is refused without blocking.
#pragma once

#include <filesystem>
#include <string>

#include "input_file.h"

namespace tovincli {

// Why the path, as the user named it, cannot be read as a picture: the
// system's own words when it cannot be opened,
// "is a named pipe, not a file"... Empty for a readable regular file.
std::string UnreadableInputReason(const std::string& path);

// Whether a file found in a folder is taken for a picture, by its name alone:
// not hidden, and an extension of a format tovin reads.
bool IsPictureFileName(const std::filesystem::path& name);

// Whether a reader knows the file's content as a picture, from its first bytes
// (or, for formats without a signature, its name); nothing is decoded.
bool LooksLikePicture(const InputLocation& location);

}  // namespace tovincli
