// How tovin reports a problem on stderr.
#pragma once

#include <string>

namespace tovincli {

// "tovin: message", on one line: control characters (a file name's newline or
// escape sequence) are shown as '?'.
void ReportError(const std::string& message);

}  // namespace tovincli
