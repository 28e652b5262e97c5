/*
 * Reads the module's settings file from beside the module's real file and parses it with the
 * module's own reader, recording the style folder, the preloads and, when parsing fails, a
 * description of why. StyleImageFile and DescribeStyleFolder build on those settings for paths and
 * messages. ListStyles scans the style folder's sub-folders and the preloaded names, keeping those
 * that hold both the base and the wrap image and reading each base image's size. It appends what
 * it cannot use to the caller's problems list instead of throwing.
 */
#include "module_settings.h"

#include "settings_file_problem.h"

#include <FreeImage.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "setup/settings_values.h"
#include "setup/style_names.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// The module finds its folder from its own file with links resolved.
fs::path ModuleFolder(const fs::path& modulePath) {
    std::error_code error;
    const fs::path real = fs::canonical(modulePath, error);
    // canonical fails when the path cannot be resolved, for example when it does not exist; the
    // absolute path, with links left as they are, stands in then.
    return (error ? fs::absolute(modulePath) : real).parent_path();
}

bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Width and height from the file's header, without decoding the pixels where
// the format allows it.
bool ReadImageSize(const fs::path& path, unsigned& width, unsigned& height) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) return false;
    // Formats that cannot skip pixels are decoded in full just to learn their size.
    const int flags = FreeImage_FIFSupportsNoPixels(format) ? FIF_LOAD_NOPIXELS : 0;
    FIBITMAP* header = FreeImage_Load(format, path.c_str(), flags);
    if (!header) return false;
    width = FreeImage_GetWidth(header);
    height = FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    return true;
}

}  // namespace

StyleSettings ReadStyleSettings(const fs::path& modulePath) {
    StyleSettings settings;
    const fs::path moduleFolder = ModuleFolder(modulePath);
    settings.settingsFile = moduleFolder / tovin::kSettingsFileName;

    // Read once, as the module reads it, and parsed by the module's own reader
    // and rules: the same values and folder. A problem is described from the
    // same bytes, so a file that changes meanwhile, or never ends, is not read again.
    tovin::platform::SettingsFileBytes file =
        tovin::platform::ReadSettingsFileBytes(settings.settingsFile.c_str());
    tovin::SettingsValues values;
    // Any other outcome (missing, unreadable, not a file, too large) skips parsing and leaves
    // values as constructed.
    if (file.outcome == tovin::platform::SettingsFileRead::Read) {
        const std::unique_ptr<tovin::SettingsDocument> document =
            tovin::platform::SettingsDocumentOver(file.bytes);
        tovin::ReadSettingsValues(*document, settings.settingsFile.c_str(), values);
    }
    settings.fileRead = values.parsed;
    // fileProblem is set only when parsing did not succeed, so it stays empty for a well-formed
    // file.
    if (!settings.fileRead) settings.fileProblem = DescribeSettingsProblem(file);
    // An empty folder value leaves styleFolder empty; ListStyles then scans nothing and finds only
    // preloaded names.
    if (!values.folder.empty())
        settings.styleFolder = tovin::ResolveStyleFolder(moduleFolder.string(), values.folder);
    settings.preloaded = values.preloads;
    return settings;
}

fs::path StyleImageFile(const StyleSettings& settings, const std::string& style,
                        const char* fileName) {
    // Joined as the module joins it: an empty folder leads from the root.
    return tovin::JoinStyleImagePath(settings.styleFolder.string(), style, fileName);
}

std::string DescribeStyleFolder(const StyleSettings& settings) {
    // Gathered folders take precedence over the settings file: two folders a and b are shown as
    // "a, b".
    if (!settings.gatheredFolders.empty()) {
        std::string folders;
        for (const fs::path& folder : settings.gatheredFolders)
            folders += (folders.empty() ? "" : ", ") + folder.string();
        return folders;
    }
    // An unread file is checked before an empty folder, since an unread file also leaves
    // styleFolder empty.
    if (!settings.fileRead)
        return "the module's style folder (" + settings.settingsFile.string() + " " +
               settings.fileProblem + ", so none is set)";
    if (settings.styleFolder.empty())
        return "the module's style folder (" + settings.settingsFile.string() +
               " names none)";
    return settings.styleFolder.lexically_normal().string();
}

std::vector<StyleEntry> ListStyles(const StyleSettings& settings,
                                   std::vector<std::string>& problems) {
    std::set<std::string> names;
    const std::set<std::string> preloaded(settings.preloaded.begin(), settings.preloaded.end());
    // A name is usable only when both its base and its wrap image are regular files.
    auto usable = [&](const std::string& name) {
        return IsFile(StyleImageFile(settings, name, tovin::kBaseFileName)) &&
               IsFile(StyleImageFile(settings, name, tovin::kWrapFileName));
    };

    std::error_code error;
    if (!settings.styleFolder.empty()) {
        fs::directory_iterator folder(settings.styleFolder, error);
        if (error)
            problems.push_back(settings.styleFolder.string() + ": " + error.message());
        // The error code stops the loop, so an increment that fails ends the scan instead of
        // looping.
        for (; !error && folder != fs::directory_iterator(); folder.increment(error)) {
            if (!folder->is_directory(error)) continue;
            const std::string name = folder->path().filename().string();
            // A name too long for the ConvertJob's style record is reported and skipped.
            if (!tovin::FitsStyleRecord(name)) {
                problems.push_back(folder->path().string() + ": the name is longer than " +
                                   std::to_string(tovin::kLongestStyleName) +
                                   " bytes, so it cannot be used");
                continue;
            }
            if (!usable(name)) {
                const bool hasBase = IsFile(StyleImageFile(settings, name, tovin::kBaseFileName));
                const bool hasWrap = IsFile(StyleImageFile(settings, name, tovin::kWrapFileName));
                // A folder holding exactly one of the two images is reported, naming the missing
                // one; a folder holding neither is skipped silently.
                if (hasBase || hasWrap)
                    problems.push_back(folder->path().string() + ": no " +
                                       (hasBase ? tovin::kWrapFileName : tovin::kBaseFileName) +
                                       ", so it is not a style");
                continue;
            }
            // The set keeps names sorted and unique, so a preloaded name that is also a sub-folder
            // is listed once.
            names.insert(name);
        }
    }
    // A preloaded name may lead into a nested folder; it is usable all the same.
    for (const std::string& name : preloaded)
        if (!name.empty() && tovin::FitsStyleRecord(name) && usable(name)) names.insert(name);

    std::vector<StyleEntry> styles;
    for (const std::string& name : names) {
        StyleEntry entry;
        entry.name = name;
        entry.folder = settings.styleFolder;
        entry.preloaded = preloaded.count(name) != 0;
        // The entry is kept even when its base image cannot be read, with a width and height of 0.
        if (!ReadImageSize(StyleImageFile(settings, name, tovin::kBaseFileName), entry.baseWidth,
                           entry.baseHeight))
            problems.push_back(StyleImageFile(settings, name, tovin::kBaseFileName).string() +
                               ": not a picture FreeImage can read");
        styles.push_back(entry);
    }
    return styles;
}

}  // namespace tovincli
