#include "platform/xml_text.h"

namespace tovin {

unsigned SettingsParseOptions() { return pugi::parse_default | pugi::parse_ws_pcdata; }

bool IsAcceptedDocument(const pugi::xml_document& document) {
    return static_cast<bool>(document.document_element());
}

namespace {
void Collect(const pugi::xml_node& node, std::string& text) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
        else if (child.type() == pugi::node_element)
            Collect(child, text);
    }
}
}  // namespace

std::string ElementText(const pugi::xml_node& element) {
    std::string text;
    Collect(element, text);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace tovin
