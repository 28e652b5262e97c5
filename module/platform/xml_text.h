// Element text from a pugixml tree, the way the Windows XML DOM's text property
// gives it with the document's default settings.
#pragma once

#include <string>

#include <pugixml.hpp>

namespace tovin {

// Options under which a settings document is parsed so that ElementText sees
// what it needs (white-space-only text nodes, CDATA, expanded references).
unsigned SettingsParseOptions();

// Whether a parsed document is one the Windows DOM would have accepted.
bool IsAcceptedDocument(const pugi::xml_document& document);

std::string ElementText(const pugi::xml_node& element);

}  // namespace tovin
