/*
 * Reads the module's settings file beside the module and lists the styles in the style folder it
 * names. ReadStyleSettings fills a StyleSettings with the folder and the preload names.
 * StyleImageFile builds image paths from those settings the way the module does. ListStyles walks
 * the folder, checks that each style has both Base.png and Wrap.png, and adds the usable preloaded
 * names; DescribeStyleFolder words the folder for messages. Problems found along the way are
 * appended to the caller's list rather than thrown.
 */
#include "style_settings.h"

#include <FreeImage.h>

#include <algorithm>
#include <pugixml.hpp>
#include <set>
#include <system_error>

#include "platform/xml_text.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// The module finds its folder from its own file with links resolved.
fs::path ModuleFolder(const fs::path& modulePath) {
    std::error_code error;
    // canonical fails when the file is missing; absolute is then used, so a folder is still given,
    // unresolved.
    const fs::path real = fs::canonical(modulePath, error);
    return (error ? fs::absolute(modulePath) : real).parent_path();
}

bool IsFile(const fs::path& path) {
    std::error_code error;
    // Any error, such as a missing path, counts as not a file.
    return fs::is_regular_file(path, error);
}

// Width and height from the file's header, without decoding the pixels where
// the format allows it.
bool ReadImageSize(const fs::path& path, unsigned& width, unsigned& height) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) return false;
    // For formats that cannot load without pixels, the whole picture is decoded just to read its
    // size.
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
    // The settings file is named even when it cannot be read, so that messages can point at it.
    settings.settingsFile = moduleFolder / "Tovin.setting";

    // Read exactly as the module reads it: the same decoding, checks and text rules.
    pugi::xml_document document;
    // On failure the settings come back with fileRead false and no folder or preloads.
    if (!tovin::LoadSettingsXml(settings.settingsFile.c_str(), document)) return settings;
    settings.fileRead = true;

    const pugi::xml_node root = document.document_element();
    if (const pugi::xml_node folder = root.child("TovinFolderPath")) {
        const std::string text = tovin::ElementText(folder);
        // A path starting with / is taken as written; any other text, such as "styles", is joined
        // to the module's folder.
        if (!text.empty())
            settings.styleFolder = text[0] == '/' ? fs::path(text) : moduleFolder / text;
    }
    // Each Preload element's text is kept in order, with duplicates and empty text included.
    for (const pugi::xml_node preload : root.children("Preload"))
        settings.preloaded.push_back(tovin::ElementText(preload));
    return settings;
}

// With folder /s, style Warm and Base.png this gives /s/Warm/Base.png; with an empty folder it
// gives /Warm/Base.png.
fs::path StyleImageFile(const StyleSettings& settings, const std::string& style,
                        const char* fileName) {
    // Joined as plain text, as the module joins it: an empty folder leads from the root.
    return fs::path(settings.styleFolder.string() + "/" + style + "/" + fileName);
}

std::string DescribeStyleFolder(const StyleSettings& settings) {
    if (!settings.fileRead) return "the module's style folder (" +
                                   settings.settingsFile.string() +
                                   " is missing or unreadable, so none is set)";
    if (settings.styleFolder.empty())
        return "the module's style folder (" + settings.settingsFile.string() +
               " names none)";
    // lexically_normal only tidies the path text, such as dropping "./" parts, without touching
    // the file system.
    return settings.styleFolder.lexically_normal().string();
}

std::vector<StyleEntry> ListStyles(const StyleSettings& settings,
                                   std::vector<std::string>& problems) {
    std::set<std::string> names;
    // A set, so a repeated preload name counts once.
    const std::set<std::string> preloaded(settings.preloaded.begin(), settings.preloaded.end());
    auto usable = [&](const std::string& name) {
        return IsFile(StyleImageFile(settings, name, "Base.png")) &&
               IsFile(StyleImageFile(settings, name, "Wrap.png"));
    };

    std::error_code error;
    if (!settings.styleFolder.empty()) {
        // A folder that cannot be opened is reported once, and the loop below then does not run.
        fs::directory_iterator folder(settings.styleFolder, error);
        if (error)
            problems.push_back(settings.styleFolder.string() + ": " + error.message());
        // increment takes the error code, so a failing step ends the walk instead of throwing.
        for (; !error && folder != fs::directory_iterator(); folder.increment(error)) {
            if (!folder->is_directory(error)) continue;
            const std::string name = folder->path().filename().string();
            // kLongestStyleName is compared in bytes, not characters.
            if (name.size() > kLongestStyleName) {
                problems.push_back(folder->path().string() +
                                   ": the name is longer than 31 bytes, so it cannot be used");
                continue;
            }
            // Folders with neither image are skipped without a note, as ordinary folders; when
            // only one image is present, the missing one is named.
            if (!usable(name)) {
                const bool hasBase = IsFile(StyleImageFile(settings, name, "Base.png"));
                const bool hasWrap = IsFile(StyleImageFile(settings, name, "Wrap.png"));
                if (hasBase || hasWrap)
                    problems.push_back(folder->path().string() + ": no " +
                                       (hasBase ? "Wrap.png" : "Base.png") +
                                       ", so it is not a style");
                continue;
            }
            names.insert(name);
        }
    }
    // A preloaded name may lead into a nested folder; it is usable all the same.
    for (const std::string& name : preloaded)
        if (!name.empty() && name.size() <= kLongestStyleName && usable(name)) names.insert(name);

    std::vector<StyleEntry> styles;
    // names is a std::set, so the styles come out sorted by name, each of them once.
    for (const std::string& name : names) {
        StyleEntry entry;
        entry.name = name;
        entry.preloaded = preloaded.count(name) != 0;
        // A style whose Base.png FreeImage cannot read is still listed, with a problem noted and
        // its size left at the entry's defaults.
        if (!ReadImageSize(StyleImageFile(settings, name, "Base.png"), entry.baseWidth,
                           entry.baseHeight))
            problems.push_back(StyleImageFile(settings, name, "Base.png").string() +
                               ": not a picture FreeImage can read");
        styles.push_back(entry);
    }
    return styles;
}

}  // namespace tovincli
