// tovin styles: the names a user can give to --style.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "install_layout.h"
#include "module_host.h"
#include "style_folders.h"
#include "style_refusals.h"
#include "module_settings.h"
#include "style_warnings.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// The styles of every folder searched, each name from the first folder that
// holds it, as the private module sees them; a style hidden by an earlier
// folder's is reported.
std::vector<StyleEntry> ListGatheredStyles(const StyleSettings& settings,
                                           const std::vector<fs::path>& ownFolders,
                                           std::vector<std::string>& problems) {
    // With no folders of one's own, only the module's folder is listed, and nothing is gathered or
    // hidden.
    if (ownFolders.empty()) return ListStyles(settings, problems);
    // The same order GatherStyles uses, so "first folder wins" here matches the private module
    // folder.
    const std::vector<fs::path> folders = SearchedStyleFolders(settings, ownFolders);
    const GatheredStyles gathered = GatherStyles(folders);
    // For example ".../B/Film is not used: .../A/Film has the same name".
    for (const HiddenStyle& hidden : gathered.hidden)
        problems.push_back((hidden.folder / hidden.name).string() + " is not used: " +
                           (hidden.usedFolder / hidden.name).string() + " has the same name");
    auto takenFrom = [&](const std::string& name, const fs::path& folder) {
        // Nested entries such as "Dir/Style" are matched by their first part, the top-level folder
        // the gathering took; a name without '/' is taken whole.
        const std::string first = name.substr(0, name.find('/'));  // a nested preload
        return std::any_of(gathered.styles.begin(), gathered.styles.end(),
                           [&](const GatheredStyle& style) {
                               // Compared with ==, not equivalent: both folders come from the same
                               // searched list.
                               return style.name == first && style.folder == folder;
                           });
    };
    std::vector<StyleEntry> styles;
    for (const fs::path& folder : folders) {
        StyleSettings one = settings;
        one.styleFolder = folder;
        // Each folder is listed on its own with the style folder swapped in; entries whose name
        // was taken from an earlier folder are dropped.
        for (StyleEntry& entry : ListStyles(one, problems))
            if (takenFrom(entry.name, folder)) styles.push_back(std::move(entry));
    }
    // The per-folder lists are joined in folder order, so the result is sorted by name again.
    std::sort(styles.begin(), styles.end(),
              [](const StyleEntry& a, const StyleEntry& b) { return a.name < b.name; });
    return styles;
}

}  // namespace

int RunStyles(const StylesOptions& options) {
    const fs::path modulePath = ModulePath(options.modulePath);
    std::error_code error;
    // The module has to exist first, since its settings name its style folder.
    if (!fs::exists(modulePath, error)) {
        ReportError("no module at " + modulePath.string());
        return kExitUsage;
    }
    const StyleSettings settings = ReadStyleSettings(modulePath);
    std::vector<fs::path> ownFolders;
    try {
        ownFolders = OwnStyleFolders(options.styleDirs);
    } catch (const ModuleError& failure) {
        ReportError(failure.what());
        return kExitUsage;
    }
    // Without a module folder and without own folders there is nothing to list, which is a usage
    // error.
    if (settings.styleFolder.empty() && ownFolders.empty()) {
        ReportError("no styles: " + DescribeStyleFolder(settings));
        return kExitUsage;
    }

    std::vector<std::string> problems;
    const std::vector<StyleEntry> styles = ListGatheredStyles(settings, ownFolders, problems);
    // Problems are reported but do not stop the listing.
    for (const std::string& problem : problems) ReportError(problem);
    const bool showFolders = !ownFolders.empty();

    // Warnings look at the same folders the list was built from.
    const std::vector<fs::path> folders =
        ownFolders.empty() ? std::vector<fs::path>{settings.styleFolder}
                           : SearchedStyleFolders(settings, ownFolders);
    for (const std::string& warning : StyleWarnings(settings, folders, styles))
        ReportError(warning);
    // Checked against the default limit, to warn now about what frame and preview would refuse
    // later.
    if (const std::string oversize = RefuseOversizePreloads(settings, kDefaultMaxPixels);
        !oversize.empty())
        ReportError(oversize + "; tovin frame and preview refuse to start with it");

    size_t nameWidth = 0;
    // Columns are measured in terminal columns, not bytes, so names with wide or accented letters
    // still align.
    for (const StyleEntry& style : styles) nameWidth = std::max(nameWidth, DisplayWidth(style.name));
    for (const StyleEntry& style : styles) {
        if (options.namesOnly) {
            std::printf("%s\n", style.name.c_str());
            continue;
        }
        const std::string name = PadToWidth(style.name, nameWidth);
        // A base width of 0 means the size is unknown and is shown as "?".
        const std::string size = style.baseWidth ? std::to_string(style.baseWidth) + " x " +
                                                       std::to_string(style.baseHeight)
                                                 : "?";
        // The folder column appears only with own folders; otherwise every style comes from the
        // one module folder.
        if (showFolders)
            std::printf("%s  %-11s  %-9s  %s\n", name.c_str(), size.c_str(),
                        style.preloaded ? "preloaded" : "", style.folder.string().c_str());
        else if (style.preloaded)
            std::printf("%s  %-11s  preloaded\n", name.c_str(), size.c_str());
        else
            std::printf("%s  %s\n", name.c_str(), size.c_str());
    }
    // An empty listing is reported but still ends in success; the message names every folder that
    // was searched.
    if (styles.empty()) {
        StyleSettings described = settings;
        described.gatheredFolders = SearchedStyleFolders(settings, ownFolders);
        ReportError("no styles in " + DescribeStyleFolder(described));
    }
    return kExitSuccess;
}

}  // namespace tovincli
