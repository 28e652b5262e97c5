// What a style is called and where its files lie: the name rules, the file names
// and the path a name leads to. Pure; the module and the tovin command both use them.
#pragma once

#include <string>
#include <string_view>

#include "host/boundary.h"
#include "platform/platform.h"

namespace tovin {

inline constexpr const char* kBaseFileName = "Base.png";
inline constexpr const char* kWrapFileName = "Wrap.png";
inline constexpr const PathChar* kSettingsFileName = TOVIN_PATH("Tovin.setting");

// The longest name a StyleRecord holds, in bytes.
inline constexpr size_t kLongestStyleName = kStyleNameCapacity - 1;

// Whether the record can hold the name whole: a shortened name would lead to
// another folder.
inline bool FitsStyleRecord(std::string_view name) { return name.size() <= kLongestStyleName; }

// Names that would lead out of the style folder are not looked for on disk.
bool LeavesStyleFolder(std::string_view name);

// The folder, a separator, the name, a separator, the file name. Nothing is
// normalised: an empty folder or name gives separators side by side.
std::string JoinStyleImagePath(std::string_view folder, std::string_view name,
                               std::string_view fileName);

}  // namespace tovin
