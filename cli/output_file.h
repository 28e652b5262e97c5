// Writing a result so that nothing is lost: the file appears whole under its
// name or not at all, and an existing file is replaced only when asked.
#pragma once

#include <FreeImage.h>

#include <filesystem>
#include <string>

namespace tovincli {

enum class WriteResult { Written, Exists, Failed };

// Saves the bitmap into a nameless (or hidden temporary) file in the target's
// folder and then gives it the target's name. Without replace, an existing
// target is left alone and Exists comes back. On failure, reason says why.
WriteResult WriteBitmapFile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags,
                            const std::filesystem::path& target, bool replace,
                            std::string& reason);

// Writes the bitmap to an open stream that cannot seek (standard output):
// saved into memory first, then copied out whole. Empty on success, else why not.
std::string WriteBitmapToDescriptor(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, int fd);

// Whether a file name is one of tovin's temporary names: ".NAME.tovin-"
// followed by six letters or digits.
bool IsTemporaryName(const std::string& fileName);

// Removes from the folder tovin's temporary files that an interrupted run left:
// those last written a minute or more before started (a run writing into the
// same folder now keeps its own). Returns how many were removed.
size_t RemoveStaleTemporaryFiles(const std::filesystem::path& folder,
                                 std::filesystem::file_time_type started);

// Removes the temporary files of writes in progress when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP); install once at start.
void RemoveTemporaryFilesOnInterrupt();

}  // namespace tovincli
