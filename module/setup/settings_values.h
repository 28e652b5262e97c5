// The settings file's values, read from a document without acting on them: the
// module applies them (setup/settings.cpp), the tovin command describes them.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "platform/settings_document.h"

namespace tovin {

inline constexpr const char* kFolderElement = "TovinFolderPath";
inline constexpr const char* kPreloadElement = "Preload";

struct SettingsValues {
    bool parsed = false;              // the file was there and well-formed
    PathString folder;                // the first folder element's text; empty for none
    std::vector<PathString> preloads;  // every Preload element's text, in document order
};

// Loads the document from path and reads its values. S_OK, S_FALSE for a missing
// or malformed file, or a negative status; values read before a failure are kept
// (a folder read before the preload list failed), and a preload item that cannot
// be read is left out.
HResult ReadSettingsValues(SettingsDocument& document, const PathChar* path,
                           SettingsValues& values);

// The style folder a settings value names: the value itself when it is absolute,
// otherwise the module's folder, one separator and the value.
PathString ResolveStyleFolder(const PathString& moduleDirectory, const PathString& value);

}  // namespace tovin
