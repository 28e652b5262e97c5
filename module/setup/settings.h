// The settings file: the style folder and the styles to preload.
#pragma once

#include "platform/platform.h"
#include "setup/settings_document.h"

namespace tovin {

inline constexpr const char* kFolderElement = "TovinFolderPath";
inline constexpr const char* kPreloadElement = "Preload";

// Reads the settings file at path: sets StyleFolder when it names a non-empty
// folder that fits, and hands every Preload name to PreloadStyle in document order.
// S_OK, S_FALSE for a missing or malformed file, or a negative status.
HResult ReadSettingsFile(const PathChar* path);

// The same, on a document the caller supplies.
HResult ReadSettingsDocument(SettingsDocument& document, const PathChar* path);

// The style folder a settings value names: the value itself when it is absolute,
// otherwise the module's folder, one separator and the value.
PathString ResolveStyleFolder(const PathString& value);

}  // namespace tovin
