#include "settings_file_problem.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tovincli {

namespace fs = std::filesystem;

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

}  // namespace

std::string DescribeSettingsProblem(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return "is missing";
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::string("cannot be read: ") + std::strerror(errno);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
