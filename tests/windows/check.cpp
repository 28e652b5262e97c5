/*
 * Records failures for the test framework and runs one case at a time. The count of failed checks
 * and the stack of labels are process-wide statics shared by `Fail`, `Label` and `RunCase`.
 * `Label`'s constructor pushes its text and its destructor pops it, so `Fail` prints every label
 * in scope after the file and line. `RunCase` resets both before it starts a case and returns the
 * count afterwards.
 */
#include "check.h"

#include <cstdio>
#include <iomanip>

namespace check {

namespace {

std::vector<std::string>& Labels() {
    static std::vector<std::string> labels;
    return labels;
}

int& FailuresInCase() {
    static int failures = 0;
    return failures;
}

void Escape(std::ostringstream& out, uint32_t unit, bool wide) {
    if (unit == '\n') out << "\\n";
    else if (unit == '\r') out << "\\r";
    else if (unit == '\t') out << "\\t";
    else if (unit == '"' || unit == '\\') out << '\\' << char(unit);
    else if (unit >= 0x20 && unit < 0x7F) out << char(unit);
    else if (wide) out << "\\u" << std::hex << std::uppercase << std::setw(4) << std::setfill('0') << unit << std::dec;
    else out << "\\x" << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << unit << std::dec;
}

}  // namespace

std::vector<Case>& Registry() {
    static std::vector<Case> cases;
    return cases;
}

Label::Label(std::string text) { Labels().push_back(std::move(text)); }
Label::~Label() { Labels().pop_back(); }

void Fail(const char* file, int line, const std::string& message) {
    ++FailuresInCase();
    std::string where;
    for (const std::string& label : Labels()) where += " [" + label + "]";
    std::printf("    %s:%d:%s\n      %s\n", file, line, where.c_str(), message.c_str());
    std::fflush(stdout);
}

std::string Show(std::string_view text) {
    std::ostringstream out;
    out << '"';
    for (char c : text) Escape(out, static_cast<unsigned char>(c), false);
    out << '"';
    return out.str();
}

std::string Show(std::wstring_view text) {
    std::ostringstream out;
    out << "L\"";
    for (wchar_t c : text) Escape(out, static_cast<uint16_t>(c), true);
    out << '"';
    return out.str();
}

int RunCase(const Case& testCase) {
    FailuresInCase() = 0;
    Labels().clear();
    try {
        testCase.run();
    } catch (const Abort&) {
    } catch (const std::exception& error) {
        Fail(__FILE__, __LINE__, std::string("exception: ") + error.what());
    } catch (...) {
        Fail(__FILE__, __LINE__, "unknown exception");
    }
    return FailuresInCase();
}

}  // namespace check
