// Lists of picture names (--files-from): one name a line, or each ended by a
// NUL byte, read a piece at a time with every name bounded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovincli {

// A name longer than this is refused: no path the system opens is longer.
constexpr size_t kLongestListedName = 4095;

// Splits the list's bytes, fed in pieces of any size, into names. Empty names
// (blank lines) are passed over; the last name needs no separator after it.
class NameListSplitter {
public:
    explicit NameListSplitter(bool nulSeparated) : separator_(nulSeparated ? '\0' : '\n') {}

    // False, with problem set, on a name too long, or (lines) holding a NUL byte.
    bool Add(std::string_view bytes);
    bool Finish();

    std::vector<std::string>& Names() { return names_; }
    const std::string& Problem() const { return problem_; }

private:
    bool Close();

    char separator_;
    std::string name_;
    size_t line_ = 1;
    std::vector<std::string> names_;
    std::string problem_;
};

// Reads the list from an open descriptor (a file or a pipe) to its end.
// Empty, or why it cannot be used, naming it as listName.
std::string ReadNameList(int fd, bool nulSeparated, const std::string& listName,
                         std::vector<std::string>& names);

// Opens the list given to --files-from (- standard input) and reads it: a
// regular file or a pipe, never a device or a folder. Empty, or why not.
std::string ReadNameListFile(const std::string& list, bool nulSeparated,
                             std::vector<std::string>& names);

}  // namespace tovincli
