#include "report.h"

#include <cstdio>

namespace tovincli {

// One line whatever the message holds: a file name or a library's words may
// carry line breaks or terminal controls, shown as '?' as ls shows them.
void ReportError(const std::string& message) {
    std::string line = message;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    std::fprintf(stderr, "tovin: %s\n", line.c_str());
}

}  // namespace tovincli
