// How tovin reports a problem on stderr.
#pragma once

#include <string>

namespace tovincli {

// "tovin: message", on one line: control characters (a file name's newline or
// escape sequence) are shown as '?'.
void ReportError(const std::string& message);

// The text as one line for a terminal: control characters shown as '?'.
std::string OneLine(std::string text);

}  // namespace tovincli
