#include "settings_file_problem.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <sys/stat.h>

#include <cstring>

namespace tovincli {

namespace {

// libxml2's message without its closing line break.
std::string Trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Keeps the parser's first error, where it first lost its way; later ones
// follow from it.
void KeepFirstError(void* context, xmlErrorPtr error) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* first = static_cast<std::string*>(parser->_private);
    if (!first->empty() || !error || error->level < XML_ERR_ERROR) return;
    *first = "line " + std::to_string(error->line) + ", column " + std::to_string(error->int2) +
             ": " + Trimmed(error->message);
}

// What the path names when it is not a regular file.
std::string KindOfNonFile(unsigned mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISFIFO(mode)) return "is a named pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

}  // namespace

std::string DescribeSettingsProblem(const tovin::platform::SettingsFileBytes& file) {
    using tovin::platform::SettingsFileRead;
    switch (file.outcome) {
        case SettingsFileRead::Missing: return "is missing";
        case SettingsFileRead::Unreadable:
            return std::string("cannot be read: ") + std::strerror(file.error);
        case SettingsFileRead::NotAFile: return KindOfNonFile(file.mode);
        case SettingsFileRead::TooLarge:
            return "is larger than " + std::to_string(tovin::kLargestSettingsFile >> 20) +
                   " MiB, far beyond any settings file, and is not read";
        case SettingsFileRead::Read: break;
    }
    const std::string& bytes = file.bytes;
    if (bytes.empty()) return "is empty";

    // Parsed only for the parser's first complaint; the module's own reader
    // decides what the settings say.
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) return "is not a settings document the module accepts";
    std::string first;
    parser->_private = &first;
    parser->sax->serror = &KeepFirstError;  // also keeps libxml2 off stderr
    xmlDocPtr document = xmlCtxtReadMemory(parser, bytes.data(), static_cast<int>(bytes.size()),
                                           nullptr, nullptr, XML_PARSE_NONET);
    const std::string problem =
        first.empty() ? "is not a settings document the module accepts" : first;
    if (document) xmlFreeDoc(document);
    xmlFreeParserCtxt(parser);
    return problem;
}

}  // namespace tovincli
