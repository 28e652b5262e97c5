/*
 * Gathers the warnings tovin styles prints and measures text for its columns. In every searched
 * folder it looks for style images named in another case than the module expects. From headers
 * alone it finds wraps whose size differs from their base, and it counts styles the settings
 * preload more than once. DisplayWidth and PadToWidth count terminal columns rather than bytes, so
 * UTF-8 names line up.
 */
#include "style_warnings.h"

#include <FreeImage.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <map>
#include <system_error>

#include "freeimage_decode.h"
#include "pictures.h"
#include "setup/style_names.h"
#include "text.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// False for an unknown format or an unreadable header; such a style gets no size warning.
bool HeaderSize(const fs::path& path, unsigned& width, unsigned& height) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    return format != FIF_UNKNOWN && ReadHeaderSize(path.string(), format, width, height);
}

std::string Size(unsigned width, unsigned height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Files in a style's folder that the module would take for its images but for their case.
void WarnAboutCase(const fs::path& styleFolder, std::vector<std::string>& warnings) {
    std::error_code error;
    // A folder that cannot be listed gives no warnings, and an error partway through stops that
    // folder.
    for (fs::directory_iterator style(styleFolder, error);
         !error && style != fs::directory_iterator(); style.increment(error)) {
        std::error_code kindError;
        // Only sub-folders are styles; loose files in the style folder are not looked into.
        if (!style->is_directory(kindError)) continue;
        // Each style is checked for both image names, with at most one warning per name, since
        // NameInOtherCase returns its first match.
        for (const char* wanted : {tovin::kBaseFileName, tovin::kWrapFileName})
            if (const std::string name = NameInOtherCase(style->path(), wanted); !name.empty())
                warnings.push_back((style->path() / name).string() + ": the module looks for " +
                                   wanted + " (names are case-sensitive), so it does not see this file");
    }
}

}  // namespace

std::string NameInOtherCase(const fs::path& folder, const char* wanted) {
    std::error_code error;
    for (fs::directory_iterator file(folder, error); !error && file != fs::directory_iterator();
         file.increment(error)) {
        const std::string name = file->path().filename().string();
        // The exact name is skipped, so a folder holding both Base.png and base.png still warns
        // about base.png; the first match in directory order is returned.
        if (name != wanted && AsciiLower(name) == AsciiLower(wanted)) return name;
    }
    return {};
}

std::vector<std::string> StyleWarnings(const StyleSettings& settings,
                                       const std::vector<fs::path>& styleFolders,
                                       const std::vector<StyleEntry>& styles) {
    std::vector<std::string> warnings;
    for (const fs::path& folder : styleFolders) WarnAboutCase(folder, warnings);

    for (const StyleEntry& style : styles) {
        // A copy with the style folder swapped, so StyleImageFile resolves into the folder this
        // style was taken from.
        StyleSettings inFolder = settings;
        inFolder.styleFolder = style.folder;
        unsigned baseWidth = 0, baseHeight = 0, wrapWidth = 0, wrapHeight = 0;
        if (!HeaderSize(StyleImageFile(inFolder, style.name, tovin::kBaseFileName), baseWidth,
                        baseHeight) ||
            !HeaderSize(StyleImageFile(inFolder, style.name, tovin::kWrapFileName), wrapWidth,
                        wrapHeight))
            continue;
        // For example an 800 x 600 wrap over a 1000 x 800 base, which leaves the base's right and
        // bottom edges uncovered.
        if (baseWidth != wrapWidth || baseHeight != wrapHeight)
            warnings.push_back("style " + style.name + ": " + tovin::kWrapFileName + " is " +
                               Size(wrapWidth, wrapHeight) + ", " + tovin::kBaseFileName +
                               " is " + Size(baseWidth, baseHeight) +
                               "; the wrap is laid over the base's top-left corner as it is");
    }

    std::map<std::string, int> preloads;
    // Counted per name; the map yields the names sorted, so "preloads Film 3 times" comes out in
    // name order.
    for (const std::string& name : settings.preloaded) ++preloads[name];
    for (const auto& [name, count] : preloads)
        if (count > 1)
            warnings.push_back(settings.settingsFile.string() + " preloads " + name + " " +
                               std::to_string(count) + " times; once is enough");
    return warnings;
}

size_t DisplayWidth(std::string_view text) {
    // Made once per process; if the locale cannot be made, the thread's current locale is used as
    // it stands.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    // uselocale switches only this thread, so mbrtowc and wcwidth decode UTF-8 without touching
    // the process locale.
    const locale_t previous = utf8 ? uselocale(utf8) : nullptr;
    size_t width = 0;
    std::mbstate_t state{};
    for (size_t at = 0; at < text.size();) {
        wchar_t character = 0;
        const size_t length = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
        // mbrtowc returns 0 for a NUL and a value larger than what is left for invalid or
        // incomplete bytes; each such byte counts one column and the state is reset before the
        // next byte.
        if (length == 0 || length > text.size() - at) {  // not UTF-8: one column a byte
            state = {};
            ++width;
            ++at;
            continue;
        }
        const int columns = wcwidth(character);
        // wcwidth gives -1 for an unprintable character, which is counted as one column; "Café"
        // takes 4 columns from 5 bytes.
        width += columns < 0 ? 1 : static_cast<size_t>(columns);
        at += length;
    }
    if (previous) uselocale(previous);
    return width;
}

std::string PadToWidth(const std::string& text, size_t width) {
    const size_t taken = DisplayWidth(text);
    // Never truncates: text already at or past width comes back unchanged; "Café" padded to 6
    // gains two spaces.
    return taken >= width ? text : text + std::string(width - taken, ' ');
}

}  // namespace tovincli
