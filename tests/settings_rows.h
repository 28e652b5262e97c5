// The settings document as the module's reader sees it, read the same way on
// both platforms: the Linux document (UTF-8 text) and the Windows one over MSXML
// (UTF-16 text). The measured rows of settings_text_cases.h run through it in
// settings_rows_test.cpp, which both test suites build.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovintest {

// Defined by each suite: test text (UTF-8) in the platform's width, and a
// settings file holding `bytes` that lasts as long as `folder`.
tovin::PathString PlatformText(std::string_view utf8);
struct SettingsFile {
    tovin::PathString path;
    std::shared_ptr<void> folder;
};
SettingsFile WriteSettingsFile(std::string_view bytes);

inline constexpr tovin::HResult kOk = 0;     // S_OK
inline constexpr tovin::HResult kFalse = 1;  // S_FALSE

// What the module's reader sees of one settings file, through the document the
// module itself creates; each step's status is checked on the way.
struct SettingsOutcome {
    tovin::HResult status = -1;
    bool parsed = false;
    bool folderFound = false;
    tovin::PathString folder;
    std::vector<tovin::PathString> preloads;
};

SettingsOutcome ReadThroughDocument(const tovin::PathString& path);
SettingsOutcome ReadSettingsBytes(std::string_view bytes);

// Bytes as C escapes, for failure messages.
std::string Escaped(std::string_view bytes);

}  // namespace tovintest
