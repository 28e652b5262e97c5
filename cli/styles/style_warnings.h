// What tovin styles warns about: styles that are used, or nearly, but not as
// their author will have meant.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "module_settings.h"

namespace tovincli {

// Warnings, one line each: a wrap of another size than its base (it is laid
// over the base's top-left corner), a style image named in another case than
// the module looks for (names are case-sensitive), a style the settings
// preload more than once. styleFolders are the folders the styles are taken from.
std::vector<std::string> StyleWarnings(const StyleSettings& settings,
                                       const std::vector<std::filesystem::path>& styleFolders,
                                       const std::vector<StyleEntry>& styles);

// The name of a file in the folder that differs from wanted only in case
// ("base.png" for Base.png); empty when there is none.
std::string NameInOtherCase(const std::filesystem::path& folder, const char* wanted);

// The columns a UTF-8 text takes on a terminal: wide characters count two,
// combining marks none; a byte that is not UTF-8 counts one.
size_t DisplayWidth(std::string_view text);

// The text followed by spaces up to width columns.
std::string PadToWidth(const std::string& text, size_t width);

}  // namespace tovincli
