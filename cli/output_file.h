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

// Removes the temporary files of writes in progress when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP); install once at start.
void RemoveTemporaryFilesOnInterrupt();

}  // namespace tovincli
