// Small text helpers shared by the command's files.
#pragma once

#include <cctype>
#include <string>

namespace tovincli {

// ASCII letters in lower case, other bytes as they are (file names and words of
// the command line are compared without regard to case, never to locale).
inline std::string AsciiLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace tovincli
