// Writing a result so that nothing is lost: the file appears whole under its
// name or not at all, and an existing file is replaced only when asked.
#pragma once

#include <FreeImage.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tovincli {

enum class WriteResult { Written, Exists, Failed };

// Saves the bitmap into a nameless (or hidden temporary) file in the target's
// folder and then gives it the target's name. Without replace, an existing
// target is left alone and Exists comes back. On failure, reason says why.
WriteResult WriteBitmapFile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags,
                            const std::filesystem::path& target, bool replace,
                            std::string& reason);

// The bitmap encoded by FreeImage in memory. False with a reason.
bool EncodeBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags,
                  std::vector<uint8_t>& bytes, std::string& reason);

// Writes the bytes whole to an open descriptor that need not seek (standard
// output). Empty on success, else why not.
std::string WriteBytesToDescriptor(const std::vector<uint8_t>& bytes, int fd);

// Whether a file name is one of tovin's temporary names: ".NAME.tovin-unfinished-"
// followed by twelve letters or digits.
bool IsTemporaryName(const std::string& fileName);

// How long a temporary file must have lain unwritten to be taken for one an
// interrupted run left (a run writing into the folder now keeps its own).
constexpr std::chrono::minutes kStaleTemporaryAge{5};

// Removes from the folder (a descriptor) tovin's temporary files that an
// interrupted run left: a file of a temporary name that is a regular file of
// the effective user with no other name, reached without following links, and
// last written kStaleTemporaryAge or more before now. "Now" is the folder's
// own clock, read from a file written in it, never this machine's: on a
// shared folder another machine's live file is kept whichever clock runs
// ahead. Returns how many were removed.
size_t RemoveStaleTemporaryFiles(int folder);

// The same for a file already encoded in memory.
WriteResult WriteBytesFile(const std::vector<uint8_t>& bytes, const std::filesystem::path& target,
                           bool replace, std::string& reason);

// How a finished result takes its name. ByLink: a nameless file is linked in
// (where the file system has them), which tools watching the folder see only as
// IN_CREATE. ByRename: always renamed from a hidden temporary name, so that it
// arrives as IN_MOVED_TO under its own name, the event a next stage waits for.
enum class Publishing { ByLink, ByRename };

// WriteBitmapFile, WriteBytesFile and WriteFile for the file target in a folder given by its
// descriptor, so that the folder written into is the one that was entered.
WriteResult WriteBitmapFileAt(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, int folder,
                              const std::string& target, bool replace, std::string& reason,
                              Publishing publishing = Publishing::ByLink);
WriteResult WriteBytesFileAt(const std::vector<uint8_t>& bytes, int folder,
                             const std::string& target, bool replace, std::string& reason,
                             Publishing publishing = Publishing::ByLink);

// Whether a failed write's reason is one that can pass: the file system full,
// the user's quota reached, the folder gone.
bool WriteFailureMayPass(const std::string& reason);

// Writes a file's content into the stream; empty on success, else why not.
using FileContent = std::function<std::string(FILE* stream)>;
WriteResult WriteFile(const FileContent& content, const std::filesystem::path& target, bool replace,
                      std::string& reason);
WriteResult WriteFileAt(const FileContent& content, int folder, const std::string& target,
                        bool replace, std::string& reason,
                        Publishing publishing = Publishing::ByLink);

// Removes the temporary files of writes in progress when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP); install once at start.
void RemoveTemporaryFilesOnInterrupt();

}  // namespace tovincli
