/*
 * Builds the notes that tovin styles prints beside its list, each a finished sentence, from the
 * settings and the styles already listed. None of these functions keeps state.
 */
#include "listing_notes.h"

#include <algorithm>

#include "picture_settings.h"
#include "style_folders.h"
#include "style_refusals.h"

namespace tovincli {

std::vector<std::string> PreloadsWithoutStyle(const StyleSettings& settings,
                                              const std::vector<StyleEntry>& styles) {
    std::vector<std::string> notes;
    for (const std::string& name : settings.preloaded) {
        const bool listed = std::any_of(styles.begin(), styles.end(),
                                        [&](const StyleEntry& style) { return style.name == name; });
        const std::string note =
            settings.settingsFile.string() + " preloads " + name + ", which names no style";
        // A name preloaded twice gives one note, because an equal note is skipped.
        if (!listed && std::find(notes.begin(), notes.end(), note) == notes.end())
            notes.push_back(note);
    }
    return notes;
}

std::string FrameRefusal(const StyleSettings& settings, const StyleEntry& style) {
    // A copy pointed at this style's own folder, so StyleImagesProblem checks the images where the
    // listing found them, with the default pixel limit.
    StyleSettings own = settings;
    own.styleFolder = style.folder;  // where this style was found
    const std::string problem = StyleImagesProblem(style.name, own, kDefaultMaxPixels, true);
    const std::string prefix = "style " + style.name + ": ";
    // A leading "style Name: " is stripped so that the note reads under the style's own entry; a
    // problem without that prefix is returned whole.
    return problem.rfind(prefix, 0) == 0 ? problem.substr(prefix.size()) : problem;
}

std::string PerUserStylesNote() {
    // Empty whenever a per-user folder can be named.
    if (!PerUserStyleFolder().empty()) return {};
    return "HOME is not set: per-user styles (~/.local/share/tovin/styles) are not searched";
}

}  // namespace tovincli
