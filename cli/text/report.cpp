#include "report.h"

#include <cstdio>

namespace tovincli {

// One line whatever the message holds: a file name or a library's words may
// carry line breaks or terminal controls, shown as '?' as ls shows them.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

void ReportError(const std::string& message) {
    std::fprintf(stderr, "tovin: %s\n", OneLine(message).c_str());
}

}  // namespace tovincli
