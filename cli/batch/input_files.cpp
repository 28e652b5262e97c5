#include "input_files.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "text.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

const char* KindOfNonFile(mode_t mode) {
    if (S_ISFIFO(mode)) return "is a named pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

// Formats read by libraries other than FreeImage, known by their extension.
bool ReadByOtherLibrary(const fs::path& name) {
    static const std::set<std::string> kExtensions = {".heic", ".heif", ".avif"};
    return kExtensions.count(AsciiLower(name.extension().string())) > 0;
}

}  // namespace

std::string UnreadableInputReason(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "is a folder (-r frames the pictures in it and below it)";
    if (!S_ISREG(info.st_mode)) return KindOfNonFile(info.st_mode);
    // Only a regular file is opened: a pipe or device could block or be consumed.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return {};
}

bool IsPictureFileName(const fs::path& name) {
    const std::string text = name.string();
    if (text.empty() || text[0] == '.') return false;
    if (ReadByOtherLibrary(name)) return true;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(text.c_str());
    return format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format);
}

bool LooksLikePicture(const std::string& path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format != FIF_UNKNOWN) return FreeImage_FIFSupportsReading(format);
    // Older Targa files carry no signature; only their extension tells.
    return ReadByOtherLibrary(path) || FreeImage_GetFIFFromFilename(path.c_str()) == FIF_TARGA;
}

}  // namespace tovincli
