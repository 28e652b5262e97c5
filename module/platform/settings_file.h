// Reading the settings file's bytes with care: it lies beside the module, and
// may be a link to /etc, but whatever it names must be a regular file of
// reasonable size. A named pipe would block an open for ever, and /dev/zero or
// a huge file would be read without end; both are refused before reading.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace tovin {

// No real settings file comes near this; a larger one is refused, not read.
inline constexpr size_t kLargestSettingsFile = size_t{1} << 20;

#if !defined(_WIN32)

namespace platform {

enum class SettingsFileRead {
    Read,          // bytes hold the whole file
    Missing,       // no file there (error: the system's number)
    Unreadable,    // it cannot be opened or read (error: the system's number)
    NotAFile,      // a folder, named pipe, device or socket (mode: what it is)
    TooLarge,      // more than kLargestSettingsFile bytes
};

struct SettingsFileBytes {
    SettingsFileRead outcome = SettingsFileRead::Missing;
    std::string bytes;  // the whole file when outcome is Read
    int error = 0;      // errno, for Missing and Unreadable
    unsigned mode = 0;  // st_mode, for NotAFile
};

// Reads the settings file at path, following links, once. Never blocks on a
// named pipe, and reads no more than kLargestSettingsFile + 1 bytes whatever
// the file does meanwhile.
SettingsFileBytes ReadSettingsFileBytes(const char* path);

// A settings document that parses these bytes, whatever path its Load is given:
// for a reader that read the file itself and describes it from the same bytes.
std::unique_ptr<SettingsDocument> SettingsDocumentOver(std::string bytes);

}  // namespace platform

#endif

}  // namespace tovin
