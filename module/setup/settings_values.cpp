/*
 * Loads the document at path and gathers its settings: the text of the root's first child named by
 * kFolderElement, then the text of each kPreloadElement child in document order. A negative status
 * from loading, the root or the folder ends the read at once, while a preload that fails is
 * skipped. ResolveStyleFolder places a relative folder under the module's folder.
 */
#include "setup/settings_values.h"

namespace tovin {

namespace {

HResult ReadFolder(SettingsNode& root, SettingsValues& values) {
    std::unique_ptr<SettingsNode> element;
    HResult status = root.SelectFirstChild(kFolderElement, element);
    if (status < 0) return status;
    if (!element) return kSOk;
    PathString text;
    status = element->Text(text);
    if (status < 0) return status;
    values.folder = std::move(text);
    return kSOk;
}

HResult ReadPreloads(SettingsNode& root, SettingsValues& values) {
    std::unique_ptr<SettingsNodeList> list;
    HResult status = root.SelectChildren(kPreloadElement, list);
    if (status < 0) return status;
    int32_t length = 0;
    // Both settings documents give a list whenever SelectChildren's status is not negative.
    status = list->Length(length);
    if (status < 0) return status;
    for (int32_t index = 0; index < length; ++index) {
        std::unique_ptr<SettingsNode> item;
        if (list->Item(index, item) < 0 || !item) continue;
        PathString text;
        if (item->Text(text) < 0) continue;
        values.preloads.push_back(std::move(text));
    }
    return kSOk;
}

}  // namespace

HResult ReadSettingsValues(SettingsDocument& document, const PathChar* path,
                           SettingsValues& values) {
    // Clears values from any earlier read, so parsed starts false.
    values = SettingsValues();
    HResult status = document.Load(path, values.parsed);
    // A missing or malformed file's S_FALSE comes back with every value empty.
    if (status < 0 || !values.parsed) return status;

    std::unique_ptr<SettingsNode> root;
    status = document.DocumentElement(root);
    if (status < 0) return status;
    if (!root) return kSOk;  // nothing to select on

    status = ReadFolder(*root, values);
    if (status < 0) return status;
    return ReadPreloads(*root, values);
}

PathString ResolveStyleFolder(const PathString& moduleDirectory, const PathString& value) {
    // An absolute value is kept as given.
    if (platform::IsAbsoluteFolder(value)) return value;
    PathString folder = moduleDirectory;
    folder += static_cast<PathChar>(kSeparator);
    folder += value;
    return folder;
}

}  // namespace tovin
