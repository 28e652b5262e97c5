// The settings file applied: the style folder set and the listed styles preloaded.
#pragma once

#include "platform/platform.h"
#include "platform/settings_document.h"
#include "setup/settings_values.h"

namespace tovin {

// Reads the settings file at path: sets StyleFolder when it names a non-empty
// folder that fits, and hands every Preload name to PreloadStyle in document order.
// S_OK, S_FALSE for a missing or malformed file, or a negative status.
HResult ReadSettingsFile(const PathChar* path);

// The same, on a document the caller supplies.
HResult ReadSettingsDocument(SettingsDocument& document, const PathChar* path);

// Sets the folder and preloads the styles the values name.
void ApplySettings(const SettingsValues& values);

// The style folder a settings value names, against the module's own folder.
PathString ResolveStyleFolder(const PathString& value);

}  // namespace tovin
