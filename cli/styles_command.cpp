// tovin styles: the names a user can give to --style.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "layout.h"
#include "module_host.h"
#include "style_settings.h"

namespace tovincli {

namespace fs = std::filesystem;

int RunStyles(const StylesOptions& options) {
    const fs::path modulePath = ModulePath(options.modulePath);
    std::error_code error;
    if (!fs::exists(modulePath, error)) {
        ReportError("no module at " + modulePath.string());
        return kExitUsage;
    }
    const StyleSettings settings = ReadStyleSettings(modulePath);
    if (settings.styleFolder.empty()) {
        ReportError("no styles: " + DescribeStyleFolder(settings));
        return kExitUsage;
    }

    std::vector<std::string> problems;
    const std::vector<StyleEntry> styles = ListStyles(settings, problems);
    for (const std::string& problem : problems) ReportError(problem);

    size_t nameWidth = 0;
    for (const StyleEntry& style : styles) nameWidth = std::max(nameWidth, style.name.size());
    for (const StyleEntry& style : styles) {
        if (options.namesOnly) {
            std::printf("%s\n", style.name.c_str());
            continue;
        }
        const std::string size = style.baseWidth ? std::to_string(style.baseWidth) + " x " +
                                                       std::to_string(style.baseHeight)
                                                 : "?";
        if (style.preloaded)
            std::printf("%-*s  %-11s  preloaded\n", static_cast<int>(nameWidth), style.name.c_str(),
                        size.c_str());
        else
            std::printf("%-*s  %s\n", static_cast<int>(nameWidth), style.name.c_str(), size.c_str());
    }
    if (styles.empty()) ReportError("no styles in " + DescribeStyleFolder(settings));
    return kExitSuccess;
}

}  // namespace tovincli
