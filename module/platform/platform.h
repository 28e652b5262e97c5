// What differs between Windows and Linux. platform/windows.cpp and
// platform/linux.cpp each define everything declared here.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/boundary.h"

#include <climits>  // PATH_MAX

namespace tovin {

class SettingsDocument;

#if defined(_WIN32)
using PathChar = wchar_t;  // the module's own folder and the settings path are UTF-16
inline constexpr char kSeparator = '\\';
inline constexpr size_t kModuleDirectoryCapacity = 260;
inline constexpr size_t kStyleFolderCapacity = 260;
#define TOVIN_PATH(text) L##text
#else
using PathChar = char;  // UTF-8, used byte for byte
inline constexpr char kSeparator = '/';
inline constexpr size_t kModuleDirectoryCapacity = PATH_MAX;
inline constexpr size_t kStyleFolderCapacity = PATH_MAX;
#define TOVIN_PATH(text) text
#endif

using PathString = std::basic_string<PathChar>;

namespace platform {

// The last-write time of a file. 0 on success; E_FAIL for a missing path, a
// folder, or a failed query, with *time left unchanged.
HResult QueryWriteTime(const char* path, FileTime* time);

// The settings file path: the module's folder joined with the file name.
PathString JoinSettingsPath(const PathChar* folder, const PathChar* fileName);

// Whether a style folder value from the settings file stands on its own, or is
// placed after the module's folder.
#if defined(_WIN32)
inline bool IsAbsoluteFolder(const PathString& value) {
    return (value.size() >= 1 && value[0] == L'\\') || (value.size() >= 2 && value[1] == L':');
}
#else
inline bool IsAbsoluteFolder(const PathString& value) { return !value.empty() && value[0] == '/'; }
#endif

// Text from the settings file in the module's narrow form.
std::string ToNarrow(const PathString& text);

// A new, empty settings document, or a negative status.
HResult CreateSettingsDocument(std::unique_ptr<SettingsDocument>& document);

}  // namespace platform
}  // namespace tovin
