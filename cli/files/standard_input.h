// Standard input as a file of its own: a picture is read by name, so that
// every format's reader (and its checks) works on it as on any file.
#pragma once

#include <cstdint>
#include <string>

namespace tovincli {

// No picture tovin reads is larger: a TIFF (not BigTIFF) and a WebP end at 4 GiB.
inline constexpr uint64_t kLargestStandardInput = uint64_t{1} << 32;

// Copies everything readable from `from` into a new memory file and returns
// its descriptor; -1 with the reason when reading fails or more than `limit`
// bytes arrive (the copy stops there rather than filling memory).
int CopyIntoMemoryFile(int from, uint64_t limit, std::string& reason);

// Standard input copied into a memory file, as a path that names it for the
// rest of the process; empty with the reason when it is a terminal or
// cannot be copied.
std::string StandardInputAsFile(std::string& reason);

}  // namespace tovincli
