#include "setup/settings.h"

#include <cstring>

#include "setup/module_state.h"
#include "setup/style_cache.h"

namespace tovin {

PathString ResolveStyleFolder(const PathString& value) {
    if (platform::IsAbsoluteFolder(value)) return value;
    PathString folder = ModuleDirectory;
    folder += static_cast<PathChar>(kSeparator);
    folder += value;
    return folder;
}

namespace {

// A folder too long for StyleFolder leaves it as it was, rather than cutting it
// short into the name of another folder.
void SetStyleFolder(const PathString& value) {
    const std::string narrow = platform::ToNarrow(ResolveStyleFolder(value));
    if (narrow.size() >= kStyleFolderCapacity) return;
    std::memcpy(StyleFolder, narrow.c_str(), narrow.size() + 1);
}

HResult ReadStyleFolder(SettingsNode& root) {
    std::unique_ptr<SettingsNode> element;
    HResult status = root.SelectFirstChild(kFolderElement, element);
    if (status < 0) return status;
    if (!element) return kSOk;
    PathString text;
    status = element->Text(text);
    if (status < 0) return status;
    if (!text.empty()) SetStyleFolder(text);
    return kSOk;
}

HResult PreloadListedStyles(SettingsNode& root) {
    std::unique_ptr<SettingsNodeList> list;
    HResult status = root.SelectChildren(kPreloadElement, list);
    if (status < 0) return status;
    int32_t length = 0;
    status = list->Length(length);
    if (status < 0) return status;
    for (int32_t index = 0; index < length; ++index) {
        std::unique_ptr<SettingsNode> item;
        if (list->Item(index, item) < 0 || !item) continue;
        PathString text;
        if (item->Text(text) < 0) continue;
        PreloadStyle(platform::ToNarrow(text).c_str());
    }
    return kSOk;
}

}  // namespace

HResult ReadSettingsDocument(SettingsDocument& document, const PathChar* path) {
    bool parsed = false;
    HResult status = document.Load(path, parsed);
    if (status < 0 || !parsed) return status;

    std::unique_ptr<SettingsNode> root;
    status = document.DocumentElement(root);
    if (status < 0) return status;
    if (!root) return kSOk;  // nothing to select on

    status = ReadStyleFolder(*root);
    if (status < 0) return status;
    return PreloadListedStyles(*root);
}

HResult ReadSettingsFile(const PathChar* path) {
    std::unique_ptr<SettingsDocument> document;
    const HResult status = platform::CreateSettingsDocument(document);
    if (status < 0) return status;
    return ReadSettingsDocument(*document, path);
}

}  // namespace tovin
