// The settings document over pugixml, made to load and to give element text the
// way the Windows XML DOM does with its default settings: the same files are
// accepted, and the text property gives the same string.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace tovin {

// Reads the file at path and parses it into document. False, with the document
// emptied, for a missing or unreadable file and for anything the Windows DOM
// would refuse: no single root element, text outside it, bytes that are not
// text in the document's encoding, undefined entities, and the like.
bool LoadSettingsXml(const char* path, pugi::xml_document& document);

// The same for file content already in memory.
bool ParseSettingsXml(std::string_view bytes, pugi::xml_document& document);

// Options under which a settings document is parsed so that ElementText sees
// what it needs (white-space-only text nodes, CDATA, expanded references).
unsigned SettingsParseOptions();

// Whether a parsed document is one the Windows DOM would have accepted, as far
// as the tree shows it (a root element, no attribute given twice).
bool IsAcceptedDocument(const pugi::xml_document& document);

// The element's text as the DOM's text property gives it, in UTF-8.
std::string ElementText(const pugi::xml_node& element);

}  // namespace tovin
