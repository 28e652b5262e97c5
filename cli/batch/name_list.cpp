/*
 * Reads a list of picture names from a file, a pipe or standard input and splits it into names.
 * ReadNameListFile opens the list and checks what kind of file it is. ReadNameList then reads it
 * in 64 KiB pieces and hands each piece to a NameListSplitter. Add builds the current name across
 * pieces, and Close ends it at each separator. Finish ends a last name that has no separator after
 * it. Once a problem is stored, every later Add or Finish returns false.
 */
#include "name_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovincli {

bool NameListSplitter::Close() {
    if (!name_.empty()) {
        // A name "-" would stand for standard input on a command line; listed, it is a file.
        names_.push_back(name_ == "-" ? "./-" : std::move(name_));
        // name_ was moved from, which leaves it valid but unspecified; clearing it makes the next
        // name start empty.
        name_.clear();
    }
    // Counts every separator, blank lines included, so line_ is the 1-based number of the line (or
    // NUL-ended name) being read.
    ++line_;
    return true;
}

bool NameListSplitter::Add(std::string_view bytes) {
    if (!problem_.empty()) return false;
    for (const char c : bytes) {
        if (c == separator_) {
            Close();
            continue;
        }
        // Only reached with newline separators: with -0 a NUL byte is the separator and is taken
        // above.
        if (c == '\0') {
            problem_ = "line " + std::to_string(line_) +
                       " holds a NUL byte; a list whose names end in NUL bytes needs -0";
            return false;
        }
        // Checked before the byte is added, so a name of exactly 4095 bytes passes and the 4096th
        // byte is refused. A list of NUL-ended names read as lines shows up here as one overlong
        // line, hence the hint.
        if (name_.size() == kLongestListedName) {
            problem_ = (separator_ == '\n' ? "line " : "name ") + std::to_string(line_) +
                       " is longer than " + std::to_string(kLongestListedName) +
                       " bytes, longer than any file name" +
                       (separator_ == '\n' ? " (are its names ended by NUL bytes? then give -0)"
                                           : "");
            return false;
        }
        name_ += c;
    }
    return true;
}

bool NameListSplitter::Finish() {
    if (!problem_.empty()) return false;
    return Close();
}

std::string ReadNameList(int fd, bool nulSeparated, const std::string& listName,
                         std::vector<std::string>& names) {
    NameListSplitter splitter(nulSeparated);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried, not reported.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return "cannot read " + listName + ": " + std::strerror(errno);
        if (count == 0) break;
        if (!splitter.Add(std::string_view(buffer, static_cast<size_t>(count))))
            return listName + ": " + splitter.Problem();
    }
    // Ends a last name that had no separator after it; its result is not needed because the
    // problem was already checked by every Add.
    splitter.Finish();
    names = std::move(splitter.Names());
    return {};
}

std::string ReadNameListFile(const std::string& list, bool nulSeparated,
                             std::vector<std::string>& names) {
    const bool standardInput = list == "-";
    const std::string listName = standardInput ? "the list on standard input" : list;
    // O_NOCTTY keeps a terminal named as the list from becoming the process's controlling
    // terminal.
    const int fd =
        standardInput ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + list + ": " + std::strerror(errno);
    struct stat info;
    std::string problem;
    if (fstat(fd, &info) != 0)
        problem = "cannot read " + listName + ": " + std::strerror(errno);
    else if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode))
        problem = listName + " is not a file or a pipe";
    else if (isatty(fd))
        problem = listName + " is a terminal; pipe the names into tovin";
    if (problem.empty()) {
        problem = ReadNameList(fd, nulSeparated, listName, names);
    }
    // Standard input belongs to the process and stays open.
    if (!standardInput) close(fd);
    return problem;
}

}  // namespace tovincli
