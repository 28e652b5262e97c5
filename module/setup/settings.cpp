#include "setup/settings.h"

#include <cstring>

#include "setup/module_state.h"
#include "setup/style_cache.h"

namespace tovin {

PathString ResolveStyleFolder(const PathString& value) {
    return ResolveStyleFolder(ModuleDirectory, value);
}

namespace {

// A folder too long for StyleFolder leaves it as it was, rather than cutting it
// short into the name of another folder.
void SetStyleFolder(const PathString& value) {
    const std::string narrow = platform::ToNarrow(ResolveStyleFolder(value));
    if (narrow.size() >= kStyleFolderCapacity) return;
    std::memcpy(StyleFolder, narrow.c_str(), narrow.size() + 1);
}

}  // namespace

void ApplySettings(const SettingsValues& values) {
    if (!values.folder.empty()) SetStyleFolder(values.folder);
    for (const PathString& name : values.preloads) PreloadStyle(platform::ToNarrow(name).c_str());
}

HResult ReadSettingsDocument(SettingsDocument& document, const PathChar* path) {
    SettingsValues values;
    const HResult status = ReadSettingsValues(document, path, values);
    ApplySettings(values);
    return status;
}

HResult ReadSettingsFile(const PathChar* path) {
    std::unique_ptr<SettingsDocument> document;
    const HResult status = platform::CreateSettingsDocument(document);
    if (status < 0) return status;
    return ReadSettingsDocument(*document, path);
}

}  // namespace tovin
