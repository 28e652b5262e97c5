// What the Windows XML DOM gives for settings files, as measured, shared by the
// Linux tests and the Windows test host: the text property of one element, and
// what a load accepts and which elements the reader then finds.
// Plain data: standard headers only, no test framework.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovintest {

using namespace std::string_view_literals;

// Text of TovinFolderPath in <R><TovinFolderPath>INPUT</TovinFolderPath></R>, the
// file being UTF-8 without a declaration. The expected text is UTF-8.
struct SettingsTextCase {
    std::string_view input;
    std::string_view text;
};

// Every row is matched by one rule: text and CDATA of all descendants in document
// order, references expanded, comments and processing instructions left out,
// line ends as LF. A text node of white space only (space, tab, CR, LF) gives one
// space between content before and after it and nothing at either end; the
// text as a whole loses white space at both ends, but never inside CDATA, and
// an empty CDATA section counts as content (" <![CDATA[]]> a" keeps its space).
// No-break space, U+2003 and U+3000 are not white space.
inline constexpr SettingsTextCase kSettingsTextCases[] = {
    {"abc", "abc"},
    {"  abc  ", "abc"},
    {"\n  abc\n", "abc"},
    {"a  b", "a  b"},
    {"a\nb", "a\nb"},
    {"a\r\nb", "a\nb"},
    {"a\rb", "a\nb"},
    {"a\tb", "a\tb"},
    {" \t\r\n a \t\r\n ", "a"},
    {"", ""},
    {"   ", ""},
    {"\n\t\n", ""},
    {"a<x>b</x>c", "abc"},
    {"a <x>b</x> c", "a b c"},
    {"<x> b </x><y> c </y>", "b  c"},
    {"\n  <x>b</x>\n  <y>c</y>\n", "b c"},
    {"  a  <x>  b  </x>  c  ", "a    b    c"},
    {"<x>b</x>", "b"},
    {"<x/>", ""},
    {"<x a=\"v\"/>", ""},
    {"a<x/>b", "ab"},
    {"<![CDATA[ a<b> ]]>", " a<b> "},
    {"a<![CDATA[ b ]]>c", "a b c"},
    {"  <![CDATA[ b ]]>  ", " b "},
    {"<![CDATA[]]>", ""},
    {"<![CDATA[\n]]>", "\n"},
    {"a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&b<c>d\"e'f"},
    {"&#65;&#x42;&#233;&#x65E5;", "AB\xC3\xA9\xE6\x97\xA5"},
    {"&#32;a&#32;", "a"},
    {"&#x20;&#x20;", ""},
    {"&#10;a&#10;", "a"},
    {"&#13;a", "a"},
    {"&#9;a&#9;", "a"},
    {"&#160;a&#160;", "\xC2\xA0" "a\xC2\xA0"},
    {"\xC2\xA0" "a", "\xC2\xA0" "a"},
    {"a<!-- c -->b", "ab"},
    {"a <!-- c --> b", "a  b"},
    {"<!-- c -->", ""},
    {"a<?pi x?>b", "ab"},
    {"C:\\Styles\\", "C:\\Styles\\"},
    {"\\\\server\\share", "\\\\server\\share"},
    {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"a\xE2\x80\x83" "b\xE2\x80\x83", "a\xE2\x80\x83" "b\xE2\x80\x83"},
    {"\xE3\x80\x80" "a\xE3\x80\x80", "\xE3\x80\x80" "a\xE3\x80\x80"},
    {"<x>b</x><y>c</y>", "bc"},
    {"<x>b</x>   <y>c</y>", "b c"},
    {"<x>b</x>\n\n\n<y>c</y>", "b c"},
    {"a <x/> b", "a  b"},
    {"a<x> </x>b", "a b"},
    {"<x>\n</x>", ""},
    {"a\n\n  b", "a\n\n  b"},
    {"<x><z>b</z>\n</x>\n<y>c</y>", "b c"},
    {"<![CDATA[ b ]]> c ", " b  c"},
    {" a <![CDATA[ b ]]>", "a  b "},
    {"<x> a </x><![CDATA[ b ]]>", "a  b "},
    {"<![CDATA[ ]]>", " "},
    {" <![CDATA[]]> a", " a"},
    {"a <x> b</x>", "a  b"},
    {"<x>a</x> <![CDATA[b]]>", "a b"},
};

// A whole settings file: whether the load accepts it, and what the reader finds
// on the document element then: the first TovinFolderPath child's text (null:
// none) and the texts of all Preload children in order (up to a null).
struct SettingsDocumentCase {
    const char* name;
    std::string_view bytes;
    bool accepted;
    const char* folder;
    const char* preloads[5];
};

// A document's file bytes in UTF-16, made at compile time from a UTF-16 literal
// (a leading U+FEFF in the literal is the byte-order mark).
template <std::size_t N>
struct Utf16File {
    char bytes[2 * (N - 1)] = {};
    constexpr Utf16File(const char16_t (&text)[N], bool bigEndian) {
        for (std::size_t i = 0; i + 1 < N; ++i) {
            const char high = static_cast<char>(text[i] >> 8);
            const char low = static_cast<char>(text[i] & 0xFF);
            bytes[2 * i] = bigEndian ? high : low;
            bytes[2 * i + 1] = bigEndian ? low : high;
        }
    }
    constexpr std::string_view view() const { return {bytes, sizeof bytes}; }
};

inline constexpr Utf16File kUtf16LeBomDeclared(
    u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
    u"<R><TovinFolderPath>\u00E9\u65E5</TovinFolderPath><Preload>a</Preload></R>",
    false);
inline constexpr Utf16File kUtf16LeBom(
    u"\uFEFF<R><TovinFolderPath>\u00E9\u65E5</TovinFolderPath><Preload>a</Preload></R>", false);
inline constexpr Utf16File kUtf16BeBom(
    u"\uFEFF<R><TovinFolderPath>\u00E9\u65E5</TovinFolderPath><Preload>a</Preload></R>", true);
inline constexpr Utf16File kUtf16LeDeclared(
    u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
    u"<R><TovinFolderPath>\u00E9\u65E5</TovinFolderPath><Preload>a</Preload></R>",
    false);
inline constexpr Utf16File kUtf16LePlain(
    u"<R><TovinFolderPath>\u00E9\u65E5</TovinFolderPath><Preload>a</Preload></R>", false);

inline constexpr SettingsDocumentCase kSettingsLoadCases[] = {
    {"empty", "", false, nullptr, {}},
    {"white_space_only", " \r\n\t \n", false, nullptr, {}},
    {"declaration_only", "<?xml version=\"1.0\"?>\r\n", false, nullptr, {}},
    {"unclosed_element", "<R><TovinFolderPath>F</TovinFolderPath>", false, nullptr, {}},
    {"two_roots", "<R><TovinFolderPath>F</TovinFolderPath></R><R/>", false, nullptr, {}},
    {"text_before_root", "x<R><TovinFolderPath>F</TovinFolderPath></R>", false, nullptr, {}},
    // Measured under Wine; a namespace-aware DOM may refuse this one.
    {"undeclared_prefix", "<R><TovinFolderPath>F</TovinFolderPath><p:Other/></R>", true, "F", {}},
    {"undefined_entity", "<R><TovinFolderPath>&foo;</TovinFolderPath></R>", false, nullptr, {}},
    {"png_header",
     "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00"
     "\x1F\x15\xC4\x89"sv,
     false, nullptr, {}},
    {"root_only", "<R/>", true, nullptr, {}},
    {"well_formed",
     "<?xml version=\"1.0\"?>\r\n<R>\r\n  <TovinFolderPath>F</TovinFolderPath>\r\n"
     "  <Preload>a</Preload>\r\n</R>\r\n",
     true, "F", {"a"}},
    {"utf8_bom", "\xEF\xBB\xBF<R><TovinFolderPath>\xC3\xA9</TovinFolderPath></R>", true,
     "\xC3\xA9", {}},
    {"utf8_lone_e9", "<R><TovinFolderPath>\xE9</TovinFolderPath></R>", false, nullptr, {}},
    {"iso_8859_1",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><TovinFolderPath>\xE9</TovinFolderPath></R>",
     true, "\xC3\xA9", {}},
    {"windows_1252",
     "<?xml version=\"1.0\" encoding=\"windows-1252\"?><R><TovinFolderPath>\x80</TovinFolderPath></R>",
     true, "\xE2\x82\xAC", {}},
    {"utf16le_bom_declared", kUtf16LeBomDeclared.view(), true, "\xC3\xA9\xE6\x97\xA5", {"a"}},
    {"utf16le_bom", kUtf16LeBom.view(), true, "\xC3\xA9\xE6\x97\xA5", {"a"}},
    {"utf16be_bom", kUtf16BeBom.view(), true, "\xC3\xA9\xE6\x97\xA5", {"a"}},
    {"utf16le_declared_no_bom", kUtf16LeDeclared.view(), true, "\xC3\xA9\xE6\x97\xA5", {"a"}},
    {"utf16le_no_bom_no_declaration", kUtf16LePlain.view(), false, nullptr, {}},
    {"doctype", "<!DOCTYPE R><R><TovinFolderPath>F</TovinFolderPath><Preload>a</Preload></R>",
     true, "F", {"a"}},
    {"doctype_subset_matched",
     "<!DOCTYPE R [\n<!ELEMENT R (TovinFolderPath, Preload)>\n"
     "<!ELEMENT TovinFolderPath (#PCDATA)>\n<!ELEMENT Preload (#PCDATA)>\n]>\n"
     "<R><TovinFolderPath>F</TovinFolderPath><Preload>a</Preload></R>",
     true, "F", {"a"}},
    // Measured under Wine, which does not validate; a validating DOM may refuse it.
    {"doctype_subset_broken",
     "<!DOCTYPE R [<!ELEMENT R EMPTY><!ATTLIST R version CDATA #REQUIRED>]>"
     "<R><TovinFolderPath>F</TovinFolderPath><Preload>a</Preload></R>",
     true, "F", {"a"}},
    {"doctype_missing_external_dtd",
     "<!DOCTYPE R SYSTEM \"missing.dtd\">"
     "<R><TovinFolderPath>F</TovinFolderPath><Preload>a</Preload></R>",
     true, "F", {"a"}},
    {"doctype_entity",
     "<!DOCTYPE R [<!ENTITY e \"C:\\Styles\">]><R><TovinFolderPath>&e;</TovinFolderPath></R>",
     true, "C:\\Styles", {}},
    {"entity_with_spaces",
     "<!DOCTYPE R [<!ENTITY e \" v \">]><R><TovinFolderPath>&e;</TovinFolderPath></R>", true,
     "v", {}},
    {"entity_with_element",
     "<!DOCTYPE R [<!ENTITY e \"<y> v </y>\">]><R><TovinFolderPath>&e;x</TovinFolderPath></R>",
     true, "v x", {}},
    {"xml_space_preserve",
     "<R><TovinFolderPath xml:space=\"preserve\">  a  </TovinFolderPath></R>", true, "  a  ", {}},
};

// Selection on the document element: only direct children, names compared
// exactly, prefixes part of the name (a default namespace changes nothing).
inline constexpr SettingsDocumentCase kSettingsSelectionCases[] = {
    {"first_folder_counts",
     "<R><TovinFolderPath>a</TovinFolderPath><TovinFolderPath>b</TovinFolderPath></R>", true, "a",
     {}},
    {"nested_folder_not_found", "<R><X><TovinFolderPath>n</TovinFolderPath></X></R>", true,
     nullptr, {}},
    {"direct_folder_after_nested",
     "<R><X><TovinFolderPath>n</TovinFolderPath></X><TovinFolderPath>d</TovinFolderPath></R>",
     true, "d", {}},
    {"names_are_case_sensitive",
     "<R><tovinfolderpath>x</tovinfolderpath><TOVINFOLDERPATH>y</TOVINFOLDERPATH></R>", true,
     nullptr, {}},
    {"attribute_is_not_an_element", "<R TovinFolderPath=\"attr\"><Preload>p</Preload></R>", true,
     nullptr, {"p"}},
    {"default_namespace",
     "<R xmlns=\"urn:x\"><TovinFolderPath>ns</TovinFolderPath><Preload>p</Preload></R>", true,
     "ns", {"p"}},
    {"prefixed_names",
     "<R xmlns:p=\"urn:x\"><p:TovinFolderPath>pre</p:TovinFolderPath><p:Preload>p</p:Preload></R>",
     true, nullptr, {}},
    {"root_named_like_the_folder", "<TovinFolderPath><Preload>x</Preload></TovinFolderPath>", true,
     nullptr, {"x"}},
    {"preloads_in_order_with_empty",
     "<R><Preload>a</Preload><X><Preload>n</Preload></X><Preload/><Preload>b</Preload>"
     "<Preload>a</Preload></R>",
     true, nullptr, {"a", "", "b", "a"}},
    {"preload_text_trimmed", "<R><Preload> a </Preload><Preload>\n</Preload></R>", true, nullptr,
     {"a", ""}},
    {"text_only_root", "<R>text only</R>", true, nullptr, {}},
    {"comment_and_cdata_hide_elements",
     "<R><!-- <TovinFolderPath>c</TovinFolderPath> --><![CDATA[<Preload>c</Preload>]]></R>", true,
     nullptr, {}},
};

}  // namespace tovintest
