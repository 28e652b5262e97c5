/*
 * Builds style image paths from the module-wide StyleFolder buffer, and loads an image in the
 * format FreeImage detects from the file.
 */
#include "setup/style_files.h"

#include "host/freeimage_table.h"
#include "setup/module_state.h"

namespace tovin {

char StyleFolder[kStyleFolderCapacity] = {};

std::string StyleImagePath(const char* styleName, const char* fileName) {
    return JoinStyleImagePath(StyleFolder, styleName, fileName);
}

FIBITMAP* LoadStyleImage(const char* path) {
    const int format = fi::GetFileType(path, 0);
    return fi::Load(format, path, 0);
}

}  // namespace tovin
