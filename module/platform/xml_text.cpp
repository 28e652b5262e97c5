// The settings document over pugixml, loading and giving text as the Windows XML
// DOM does. pugixml is lenient where that DOM refuses (undefined entities, text
// outside the root, bytes that are not text) and knows no DOCTYPE entities, so
// the file passes three steps before pugixml sees it: decoding to UTF-8, a
// markup pass that refuses what the DOM refuses and replaces declared entities,
// and a check of the tree pugixml builds.
#include "platform/xml_text.h"

#include "platform/platform.h"
#include "platform/settings_document.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace tovin {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsAllXmlSpace(std::string_view text) {
    return std::all_of(text.begin(), text.end(), IsXmlSpace);
}

size_t SkipSpace(std::string_view text, size_t pos) {
    while (pos < text.size() && IsXmlSpace(text[pos])) ++pos;
    return pos;
}

bool StartsAt(std::string_view text, size_t pos, std::string_view prefix) {
    return pos <= text.size() && text.substr(pos).substr(0, prefix.size()) == prefix;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
    return EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// One code point of strict UTF-8: no overlong forms, no surrogates.
bool ReadUtf8(std::string_view text, size_t& pos, char32_t& c) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(pos);
    size_t length = 1;
    char32_t smallest = 0;
    if (lead < 0x80) {
        c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, smallest = 0x10000;
    } else {
        return false;
    }
    if (text.size() - pos < length) return false;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return false;
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    pos += length;
    return true;
}

// UTF-8 made only of characters XML allows (no NUL, no other control codes).
bool IsXmlText(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        char32_t c = 0;
        if (!ReadUtf8(text, pos, c) || !IsXmlChar(c)) return false;
    }
    return true;
}

// ---- Decoding: the file's bytes as UTF-8 text with LF line ends ----

bool Utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string& out) {
    if (bytes.size() % 2 != 0) return false;
    const auto unit = [&](size_t i) -> char32_t {
        const unsigned first = static_cast<unsigned char>(bytes[i]);
        const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (first << 8 | second) : (second << 8 | first);
    };
    for (size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return false;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        AppendUtf8(c, out);
    }
    return true;
}

// The encoding named by an XML declaration at the start of the text, or "".
std::string DeclaredEncoding(std::string_view text) {
    if (!StartsAt(text, 0, "<?xml") || text.size() < 6 || !IsXmlSpace(text[5])) return {};
    const std::string_view declaration = text.substr(0, text.find("?>"));
    size_t pos = declaration.find("encoding");
    if (pos == kNone) return {};
    pos = SkipSpace(declaration, pos + 8);
    if (pos >= declaration.size() || declaration[pos] != '=') return {};
    pos = SkipSpace(declaration, pos + 1);
    if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\''))
        return {};
    const size_t close = declaration.find(declaration[pos], pos + 1);
    if (close == kNone) return {};
    return std::string(declaration.substr(pos + 1, close - pos - 1));
}

bool ConvertToUtf8(std::string_view bytes, const std::string& encoding, std::string& out) {
    const iconv_t converter = iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(bytes.size() * 4 + 16, '\0');  // room for any single- or multi-byte source
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* next = out.data();
    size_t outLeft = out.size();
    const bool converted = iconv(converter, &in, &inLeft, &next, &outLeft) != size_t(-1) &&
                           iconv(converter, nullptr, nullptr, &next, &outLeft) != size_t(-1) &&
                           inLeft == 0;
    iconv_close(converter);
    out.resize(out.size() - outLeft);
    return converted;
}

// XML's end-of-line handling, before anything else: CR LF and lone CR become LF.
void NormalizeLineEnds(std::string& text) {
    size_t write = 0;
    for (size_t read = 0; read < text.size(); ++read) {
        if (text[read] == '\r') {
            text[write++] = '\n';
            if (read + 1 < text.size() && text[read + 1] == '\n') ++read;
        } else {
            text[write++] = text[read];
        }
    }
    text.resize(write);
}

// A byte-order mark decides, whatever the declaration says; without one, UTF-16
// is known only from a document that begins with "<?" in it. Other files are
// UTF-8 unless their declaration names another encoding, which iconv converts.
// UTF-32 is not recognised.
bool DecodeDocument(std::string_view bytes, std::string& text) {
    using namespace std::string_view_literals;
    if (StartsAt(bytes, 0, "\xEF\xBB\xBF"sv)) {
        text.assign(bytes.substr(3));
    } else if (StartsAt(bytes, 0, "\xFF\xFE"sv) || StartsAt(bytes, 0, "\xFE\xFF"sv)) {
        if (!Utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE', text)) return false;
    } else if (StartsAt(bytes, 0, "<\0?\0"sv) || StartsAt(bytes, 0, "\0<\0?"sv)) {
        if (!Utf16ToUtf8(bytes, bytes[0] == '\0', text)) return false;
    } else {
        const std::string encoding = DeclaredEncoding(bytes);
        if (encoding.empty() || EqualsIgnoringCase(encoding, "UTF-8") ||
            EqualsIgnoringCase(encoding, "UTF8")) {
            text.assign(bytes);
        } else if (StartsIgnoringCase(encoding, "UTF-16") || StartsIgnoringCase(encoding, "UTF16") ||
                   StartsIgnoringCase(encoding, "UTF-32") || StartsIgnoringCase(encoding, "UTF32") ||
                   StartsIgnoringCase(encoding, "UCS")) {
            return false;  // a wide encoding named in a file of single bytes
        } else if (!ConvertToUtf8(bytes, encoding, text)) {
            return false;
        }
    }
    NormalizeLineEnds(text);
    return IsXmlText(text);
}

// ---- The markup pass ----

constexpr size_t kMaxEntityNesting = 20;
constexpr size_t kMaxEntityGrowth = size_t{1} << 20;  // bytes entities may add to a file

struct Entity {
    std::string replacement;  // character references already expanded
    bool external = false;    // SYSTEM or PUBLIC: never read, so it gives nothing
    bool unparsed = false;    // NDATA: not allowed in content
};

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == ':' || c == '.' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

size_t NameEnd(std::string_view text, size_t pos) {
    while (pos < text.size() && IsNameChar(text[pos])) ++pos;
    return pos;
}

bool IsPredefinedEntity(std::string_view name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// "&#N;" or "&#xH;" at pos: the character, and pos moved past the ';'.
bool ReadCharReference(std::string_view text, size_t& pos, char32_t& c) {
    size_t p = pos + 2;
    const bool hex = p < text.size() && text[p] == 'x';
    if (hex) ++p;
    const size_t digits = p;
    char32_t value = 0;
    for (; p < text.size() && text[p] != ';'; ++p) {
        const char d = text[p];
        unsigned digit = 0;
        if (d >= '0' && d <= '9') digit = unsigned(d - '0');
        else if (hex && d >= 'a' && d <= 'f') digit = unsigned(d - 'a' + 10);
        else if (hex && d >= 'A' && d <= 'F') digit = unsigned(d - 'A' + 10);
        else return false;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) return false;
    }
    if (p == digits || p >= text.size() || !IsXmlChar(value)) return false;
    c = value;
    pos = p + 1;
    return true;
}

// An entity value as declared: character references are expanded at once,
// entity references are left for the place of use.
bool ExpandCharacterReferences(std::string_view literal, std::string& out) {
    for (size_t p = 0; p < literal.size();) {
        if (literal[p] == '%') return false;  // parameter references are not allowed here
        if (StartsAt(literal, p, "&#")) {
            char32_t c = 0;
            if (!ReadCharReference(literal, p, c)) return false;
            AppendUtf8(c, out);
        } else {
            out += literal[p++];
        }
    }
    return true;
}

// A space and a quoted literal at pos (an external identifier's part).
bool SkipLiteral(std::string_view text, size_t& pos) {
    if (pos >= text.size() || !IsXmlSpace(text[pos])) return false;
    pos = SkipSpace(text, pos);
    if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return false;
    const size_t close = text.find(text[pos], pos + 1);
    if (close == kNone) return false;
    pos = close + 1;
    return true;
}

// A declaration of the internal subset that is not read: skipped up to its '>'.
bool SkipDeclaration(std::string_view text, size_t& pos) {
    char quote = 0;
    for (size_t p = pos + 2; p < text.size(); ++p) {
        if (quote) {
            if (text[p] == quote) quote = 0;
        } else if (text[p] == '"' || text[p] == '\'') {
            quote = text[p];
        } else if (text[p] == '>') {
            pos = p + 1;
            return true;
        }
    }
    return false;
}

// The end of a comment starting at pos ("<!--"); "--" may appear only there.
size_t CommentEnd(std::string_view text, size_t pos) {
    const size_t dashes = text.find("--", pos + 4);
    if (dashes == kNone || !StartsAt(text, dashes, "-->")) return kNone;
    return dashes + 3;
}

// Walks the decoded document once, refusing what the DOM refuses and pugixml
// would let through, and writes it out for pugixml with the DOCTYPE left out
// and the entities it declares replaced by their text.
class MarkupPass {
public:
    bool Run(std::string_view document, std::string& out) {
        limit_ = document.size() + kMaxEntityGrowth;
        if (!Scan(document, true) || !rootSeen_ || depth_ != 0) return false;
        out = std::move(out_);
        return true;
    }

private:
    // document: the file itself, else the replacement text of an entity.
    bool Scan(std::string_view text, bool document) {
        size_t pos = 0;
        while (pos < text.size()) {
            bool ok = false;
            if (StartsAt(text, pos, "<?")) ok = ProcessingInstruction(text, pos, document);
            else if (StartsAt(text, pos, "<!--")) ok = Comment(text, pos);
            else if (StartsAt(text, pos, "<![CDATA[")) ok = depth_ > 0 && CData(text, pos);
            else if (StartsAt(text, pos, "<!DOCTYPE")) ok = document && !rootSeen_ && !doctypeSeen_ && Doctype(text, pos);
            else if (StartsAt(text, pos, "<!")) ok = false;
            else if (StartsAt(text, pos, "</")) ok = EndTag(text, pos);
            else if (text[pos] == '<') ok = StartTag(text, pos);
            else if (text[pos] == '&') ok = depth_ > 0 && Reference(text, pos);
            else ok = Character(text, pos);
            if (!ok) return false;
        }
        return true;
    }

    void Copy(std::string_view text, size_t from, size_t to) {
        out_.append(text.substr(from, to - from));
    }

    // Outside the root only white space; inside it no "]]>".
    bool Character(std::string_view text, size_t& pos) {
        if (depth_ == 0 ? !IsXmlSpace(text[pos]) : StartsAt(text, pos, "]]>")) return false;
        out_ += text[pos++];
        return true;
    }

    // "xml" in any case is reserved: the declaration, only at the very start.
    bool ProcessingInstruction(std::string_view text, size_t& pos, bool document) {
        const size_t end = text.find("?>", pos + 2);
        const size_t targetEnd = NameEnd(text, pos + 2);
        const std::string_view target = text.substr(pos + 2, targetEnd - pos - 2);
        if (end == kNone || target.empty()) return false;
        if (EqualsIgnoringCase(target, "xml") && !(document && pos == 0 && target == "xml"))
            return false;
        Copy(text, pos, end + 2);
        pos = end + 2;
        return true;
    }

    bool Comment(std::string_view text, size_t& pos) {
        const size_t end = CommentEnd(text, pos);
        if (end == kNone) return false;
        Copy(text, pos, end);
        pos = end;
        return true;
    }

    bool CData(std::string_view text, size_t& pos) {
        const size_t end = text.find("]]>", pos + 9);
        if (end == kNone) return false;
        Copy(text, pos, end + 3);
        pos = end + 3;
        return true;
    }

    bool EndTag(std::string_view text, size_t& pos) {
        const size_t end = text.find('>', pos);
        if (end == kNone || depth_ == 0) return false;
        --depth_;
        Copy(text, pos, end + 1);
        pos = end + 1;
        return true;
    }

    // Names and attribute syntax are pugixml's to check; here: one root element,
    // no '<' inside the tag, and only known references in attribute values.
    bool StartTag(std::string_view text, size_t& pos) {
        size_t p = pos + 1;
        if (NameEnd(text, p) == p) return false;
        char quote = 0;
        for (; p < text.size(); ++p) {
            const char c = text[p];
            if (quote) {
                if (c == quote) quote = 0;
                else if (c == '<' || (c == '&' && !AttributeReference(text, p))) return false;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '<') {
                return false;
            } else if (c == '>') {
                break;
            }
        }
        if (p >= text.size()) return false;
        if (depth_ == 0) {
            if (rootSeen_) return false;
            rootSeen_ = true;
        }
        if (text[p - 1] != '/') ++depth_;
        Copy(text, pos, p + 1);
        pos = p + 1;
        return true;
    }

    // pugixml replaces character and predefined references in attribute values
    // and leaves others as they are; attributes other than xml:space are never
    // read, so a declared entity there is only checked.
    bool AttributeReference(std::string_view text, size_t pos) {
        char32_t c = 0;
        if (StartsAt(text, pos, "&#")) return ReadCharReference(text, pos, c);
        const size_t nameEnd = NameEnd(text, pos + 1);
        if (nameEnd == pos + 1 || nameEnd >= text.size() || text[nameEnd] != ';') return false;
        const std::string_view name = text.substr(pos + 1, nameEnd - pos - 1);
        if (IsPredefinedEntity(name)) return true;
        const auto found = entities_.find(name);
        if (found == entities_.end()) return undeclaredAllowed_;
        const Entity& entity = found->second;
        return !entity.external && entity.replacement.find('<') == std::string::npos;
    }

    bool Reference(std::string_view text, size_t& pos) {
        if (StartsAt(text, pos, "&#")) {
            size_t end = pos;
            char32_t c = 0;
            if (!ReadCharReference(text, end, c)) return false;
            Copy(text, pos, end);
            pos = end;
            return true;
        }
        const size_t nameEnd = NameEnd(text, pos + 1);
        if (nameEnd == pos + 1 || nameEnd >= text.size() || text[nameEnd] != ';') return false;
        const std::string_view name = text.substr(pos + 1, nameEnd - pos - 1);
        if (IsPredefinedEntity(name)) {
            Copy(text, pos, nameEnd + 1);
            pos = nameEnd + 1;
            return true;
        }
        pos = nameEnd + 1;
        return ExpandEntity(name);
    }

    // The replacement text goes through the same pass, in place of the
    // reference; it must close every element it opens.
    bool ExpandEntity(std::string_view name) {
        const auto found = entities_.find(name);
        if (found == entities_.end()) return undeclaredAllowed_;  // gives nothing
        const Entity& entity = found->second;
        if (entity.unparsed) return false;
        if (entity.external) return true;
        if (std::find(expanding_.begin(), expanding_.end(), name) != expanding_.end() ||
            expanding_.size() >= kMaxEntityNesting)
            return false;
        expanding_.push_back(name);
        const int depthBefore = depth_;
        const bool ok =
            Scan(entity.replacement, false) && depth_ == depthBefore && out_.size() <= limit_;
        expanding_.pop_back();
        return ok;
    }

    // <!DOCTYPE name [SYSTEM|PUBLIC ...] [[internal subset]]>
    bool Doctype(std::string_view text, size_t& pos) {
        size_t p = pos + 9;
        if (p >= text.size() || !IsXmlSpace(text[p])) return false;
        p = SkipSpace(text, p);
        const size_t nameEnd = NameEnd(text, p);
        if (nameEnd == p) return false;
        p = SkipSpace(text, nameEnd);
        if (!ExternalId(text, p)) return false;
        p = SkipSpace(text, p);
        if (p < text.size() && text[p] == '[') {
            if (!InternalSubset(text, p)) return false;
            p = SkipSpace(text, p);
        }
        if (p >= text.size() || text[p] != '>') return false;
        doctypeSeen_ = true;
        pos = p + 1;
        return true;
    }

    // An optional SYSTEM or PUBLIC identifier at pos. The external subset it
    // names is never read, so entities it might declare are unknown.
    bool ExternalId(std::string_view text, size_t& pos) {
        if (!StartsAt(text, pos, "SYSTEM") && !StartsAt(text, pos, "PUBLIC")) return true;
        const bool isPublic = text[pos] == 'P';
        pos += 6;
        if (!SkipLiteral(text, pos) || (isPublic && !SkipLiteral(text, pos))) return false;
        undeclaredAllowed_ = true;
        return true;
    }

    bool InternalSubset(std::string_view text, size_t& pos) {
        size_t p = pos + 1;
        for (;;) {
            p = SkipSpace(text, p);
            if (p >= text.size()) return false;
            if (text[p] == ']') {
                pos = p + 1;
                return true;
            }
            bool ok = false;
            if (text[p] == '%') {
                // a parameter entity may declare entities this pass does not read
                const size_t nameEnd = NameEnd(text, p + 1);
                ok = nameEnd > p + 1 && nameEnd < text.size() && text[nameEnd] == ';';
                p = nameEnd + 1;
                undeclaredAllowed_ = true;
            } else if (StartsAt(text, p, "<!--")) {
                p = CommentEnd(text, p);
                ok = p != kNone;
            } else if (StartsAt(text, p, "<?")) {
                p = text.find("?>", p + 2);
                ok = p != kNone;
                if (ok) p += 2;
            } else if (StartsAt(text, p, "<!ENTITY")) {
                ok = EntityDeclaration(text, p);
            } else if (StartsAt(text, p, "<!")) {
                ok = SkipDeclaration(text, p);
            }
            if (!ok) return false;
        }
    }

    // <!ENTITY [%] name "value" | SYSTEM ... [NDATA n] | PUBLIC ... [NDATA n]>
    bool EntityDeclaration(std::string_view text, size_t& pos) {
        size_t p = pos + 8;
        if (p >= text.size() || !IsXmlSpace(text[p])) return false;
        p = SkipSpace(text, p);
        const bool parameter = p < text.size() && text[p] == '%';
        if (parameter) p = SkipSpace(text, p + 1);
        const size_t nameEnd = NameEnd(text, p);
        if (nameEnd == p) return false;
        const std::string name(text.substr(p, nameEnd - p));
        p = SkipSpace(text, nameEnd);
        Entity entity;
        if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
            const size_t close = text.find(text[p], p + 1);
            if (close == kNone ||
                !ExpandCharacterReferences(text.substr(p + 1, close - p - 1), entity.replacement))
                return false;
            p = close + 1;
        } else if (StartsAt(text, p, "SYSTEM") || StartsAt(text, p, "PUBLIC")) {
            const bool isPublic = text[p] == 'P';
            p += 6;
            if (!SkipLiteral(text, p) || (isPublic && !SkipLiteral(text, p))) return false;
            entity.external = true;
            const size_t ndata = SkipSpace(text, p);
            if (StartsAt(text, ndata, "NDATA")) {
                entity.unparsed = true;
                p = NameEnd(text, SkipSpace(text, ndata + 5));
            }
        } else {
            return false;
        }
        p = SkipSpace(text, p);
        if (p >= text.size() || text[p] != '>') return false;
        pos = p + 1;
        // The first declaration of a name counts; the predefined five keep their meaning.
        if (!parameter && !IsPredefinedEntity(name)) entities_.emplace(name, std::move(entity));
        return true;
    }

    std::map<std::string, Entity, std::less<>> entities_;
    std::vector<std::string_view> expanding_;  // entities being replaced, innermost last
    bool undeclaredAllowed_ = false;  // undefined entities are then left out, not refused
    bool rootSeen_ = false;
    bool doctypeSeen_ = false;
    int depth_ = 0;
    size_t limit_ = 0;
    std::string out_;
};

bool ReadWholeFile(const char* path, std::string& bytes) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    struct stat info;
    bool ok = fstat(file, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t count = read(file, buffer, sizeof buffer);
        if (count > 0) bytes.append(buffer, size_t(count));
        else if (count == 0) break;
        else if (errno != EINTR) ok = false;
    }
    close(file);
    return ok;
}

bool HasRepeatedAttribute(const pugi::xml_node& element) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
        for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
            if (std::strcmp(a.name(), b.name()) == 0) return true;
    return false;
}

// The node after node in document order, staying inside root's subtree; null at
// the end. Iterative, so that deep nesting cannot exhaust the stack.
pugi::xml_node NextInSubtree(pugi::xml_node node, const pugi::xml_node& root) {
    if (node.first_child()) return node.first_child();
    while (node && node != root) {
        if (node.next_sibling()) return node.next_sibling();
        node = node.parent();
    }
    return {};
}

// xml:space of the nearest element that sets it.
bool PreservesSpace(pugi::xml_node element) {
    for (; element; element = element.parent()) {
        const pugi::xml_attribute space = element.attribute("xml:space");
        if (space) return std::strcmp(space.value(), "preserve") == 0;
    }
    return false;
}

// Text pieces in document order. A text node of white space only is a gap: it
// gives one space between content before and after it, nothing at the edges.
// CDATA sections always count as content, even empty, and edge trimming stops
// at them.
// This rule matches every measured case. Cases where the DOM is expected to
// differ, not measured: its parser judges white space per piece of text it
// reports, and ends a piece at CR LF, at a non-ASCII character or at a
// reference, so "<x>b</x>\t\r\n c" may give "b \n c" there and gives "b\t\n c"
// here; and a gap at the start of a nested element that has children gives no
// space there ("a<x> <y/>b</x>": "ab"), one here ("a b").
class TextGatherer {
public:
    void AddGap() { gapPending_ = true; }

    void AddText(std::string_view piece) {
        OpenPiece();
        text_ += piece;
    }

    void AddCData(std::string_view piece) {
        OpenPiece();
        cdataBegin_ = std::min(cdataBegin_, text_.size());
        text_ += piece;
        cdataEnd_ = text_.size();
    }

    std::string Take() { return std::move(text_); }

    std::string TakeTrimmed() {
        size_t begin = 0;
        while (begin < std::min(cdataBegin_, text_.size()) && IsXmlSpace(text_[begin])) ++begin;
        size_t end = text_.size();
        while (end > std::max(begin, cdataEnd_) && IsXmlSpace(text_[end - 1])) --end;
        return text_.substr(begin, end - begin);
    }

private:
    void OpenPiece() {
        if (gapPending_ && !text_.empty()) text_ += ' ';
        gapPending_ = false;
    }

    std::string text_;
    bool gapPending_ = false;
    size_t cdataBegin_ = kNone;
    size_t cdataEnd_ = 0;
};

}  // namespace

// Comments and processing instructions are not kept: they give no text, pugixml
// still ends a text node at them as the DOM does, and child(name) would find
// <?Preload x?> as a Preload child.
unsigned SettingsParseOptions() { return pugi::parse_default | pugi::parse_ws_pcdata; }

bool IsAcceptedDocument(const pugi::xml_document& document) {
    const pugi::xml_node root = document.document_element();
    if (!root) return false;
    for (pugi::xml_node node = root; node; node = NextInSubtree(node, root))
        if (node.type() == pugi::node_element && HasRepeatedAttribute(node)) return false;
    return true;
}

bool ParseSettingsXml(std::string_view bytes, pugi::xml_document& document) {
    document.reset();
    std::string text;
    std::string markup;
    if (!DecodeDocument(bytes, text) || !MarkupPass().Run(text, markup)) return false;
    const pugi::xml_parse_result result = document.load_buffer(
        markup.data(), markup.size(), SettingsParseOptions(), pugi::encoding_utf8);
    if (result && IsAcceptedDocument(document)) return true;
    document.reset();
    return false;
}

bool LoadSettingsXml(const char* path, pugi::xml_document& document) {
    std::string bytes;
    if (ReadWholeFile(path, bytes)) return ParseSettingsXml(bytes, document);
    document.reset();
    return false;
}

std::string ElementText(const pugi::xml_node& element) {
    TextGatherer text;
    for (pugi::xml_node node = NextInSubtree(element, element); node;
         node = NextInSubtree(node, element)) {
        if (node.type() == pugi::node_pcdata) {
            if (IsAllXmlSpace(node.value()) && !PreservesSpace(node.parent())) text.AddGap();
            else text.AddText(node.value());
        } else if (node.type() == pugi::node_cdata) {
            text.AddCData(node.value());
        }
    }
    return PreservesSpace(element) ? text.Take() : text.TakeTrimmed();
}

// ---- The settings document the module and the tovin command read through ----

namespace platform {

namespace {

class PugiNode final : public SettingsNode {
public:
    explicit PugiNode(pugi::xml_node node) : node_(node) {}
    HResult SelectFirstChild(const char* name, std::unique_ptr<SettingsNode>& child) override;
    HResult SelectChildren(const char* name, std::unique_ptr<SettingsNodeList>& list) override;
    HResult Text(PathString& text) override {
        text = ElementText(node_);
        return kSOk;
    }

private:
    pugi::xml_node node_;
};

class PugiNodeList final : public SettingsNodeList {
public:
    HResult Length(int32_t& length) override {
        length = static_cast<int32_t>(nodes_.size());
        return kSOk;
    }
    HResult Item(int32_t index, std::unique_ptr<SettingsNode>& node) override {
        if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) return kSFalse;
        node = std::make_unique<PugiNode>(nodes_[static_cast<size_t>(index)]);
        return kSOk;
    }
    std::vector<pugi::xml_node> nodes_;
};

HResult PugiNode::SelectFirstChild(const char* name, std::unique_ptr<SettingsNode>& child) {
    const pugi::xml_node found = node_.child(name);
    if (!found) {
        child.reset();
        return kSFalse;
    }
    child = std::make_unique<PugiNode>(found);
    return kSOk;
}

HResult PugiNode::SelectChildren(const char* name, std::unique_ptr<SettingsNodeList>& list) {
    auto nodes = std::make_unique<PugiNodeList>();
    for (pugi::xml_node child : node_.children(name)) nodes->nodes_.push_back(child);
    list = std::move(nodes);
    return kSOk;
}

class PugiDocument final : public SettingsDocument {
public:
    HResult Load(const PathChar* path, bool& parsed) override {
        parsed = LoadSettingsXml(path, document_);
        return parsed ? kSOk : kSFalse;
    }
    HResult DocumentElement(std::unique_ptr<SettingsNode>& element) override {
        element = std::make_unique<PugiNode>(document_.document_element());
        return kSOk;
    }

private:
    pugi::xml_document document_;
};

}  // namespace

HResult CreateSettingsDocument(std::unique_ptr<SettingsDocument>& document) {
    document = std::make_unique<PugiDocument>();
    return kSOk;
}

}  // namespace platform
}  // namespace tovin
