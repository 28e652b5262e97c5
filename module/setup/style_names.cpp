/*
 * Checks a style name for path escapes, and joins folder, name and file name with kSeparator.
 */
#include "setup/style_names.h"

namespace tovin {

bool LeavesStyleFolder(std::string_view name) {
    return name.find_first_of("\\/") != std::string_view::npos || name == "..";
}

std::string JoinStyleImagePath(std::string_view folder, std::string_view name,
                               std::string_view fileName) {
    std::string path;
    // Two extra bytes for the separators, so the string grows only once.
    path.reserve(folder.size() + name.size() + fileName.size() + 2);
    path += folder;
    path += kSeparator;
    path += name;
    path += kSeparator;
    path += fileName;
    return path;
}

}  // namespace tovin
