/*
 * Decides which inputs are pictures: folder entries by their name alone, files given by their
 * content's signature through FreeImage. HEIC, HEIF and AVIF are accepted by extension, as
 * FreeImage does not read them.
 */
#include "input_files.h"

#include <FreeImage.h>
#include <set>

#include "text.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// Formats read by libraries other than FreeImage, known by their extension.
bool ReadByOtherLibrary(const fs::path& name) {
    static const std::set<std::string> kExtensions = {".heic", ".heif", ".avif"};
    // AsciiLower makes ".HEIC" count as well.
    return kExtensions.count(AsciiLower(name.extension().string())) > 0;
}

}  // namespace

std::string UnreadableInputReason(const std::string& path) {
    InputFile input;
    std::string reason;
    return OpenInput(InputLocation(path), input, reason) ? std::string() : reason;
}

bool IsPictureFileName(const fs::path& name) {
    const std::string text = name.string();
    // Hidden files are never pictures, whatever their extension.
    if (text.empty() || text[0] == '.') return false;
    if (ReadByOtherLibrary(name)) return true;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(text.c_str());
    return format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format);
}

bool LooksLikePicture(const InputLocation& location) {
    InputFile input;
    std::string reason;
    if (!OpenInput(location, input, reason)) return false;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(PathOfOpenFile(input).c_str(), 0);
    // A recognised signature decides alone; the extension is consulted only when no signature is
    // found.
    if (format != FIF_UNKNOWN) return FreeImage_FIFSupportsReading(format);
    // Older Targa files carry no signature; only their extension tells.
    const fs::path name(location.path);
    return ReadByOtherLibrary(name) || FreeImage_GetFIFFromFilename(name.c_str()) == FIF_TARGA;
}

}  // namespace tovincli
