// The Linux settings document over libxml2, loading and giving element text as
// the Windows XML DOM does with its default settings.
//
// Entities: libxml2 is asked not to substitute them (no XML_PARSE_NOENT, which
// would also read external entities from disk) and not to load any DTD; the
// text walk below goes into internal entities itself. Their growth is bounded
// twice: during the parse, a lookup budget stops a document whose references
// multiply (in attribute values libxml2 expands them at once), and after it the
// expanded size of the document is computed and checked. XML_PARSE_HUGE lifts
// libxml2's nesting limit of 256, which MSXML 3's DOM does not have (its
// MaxElementDepth is 0 by default); the text walk and the size check are
// iterative, so deep nesting costs no stack.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/settings_document.h"
#include "platform/settings_file.h"

namespace tovin {

namespace {

constexpr size_t kNone = std::string_view::npos;
// Bytes entities may add to a file, as looked up while parsing and as expanded.
constexpr size_t kMaxEntityGrowth = size_t{1} << 20;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsAllXmlSpace(std::string_view text) {
    return std::all_of(text.begin(), text.end(), IsXmlSpace);
}

std::string_view Content(const xmlNode* node) {
    return node->content ? std::string_view(reinterpret_cast<const char*>(node->content))
                         : std::string_view();
}

// ---- Walking the tree, through internal entities ----

// The content an entity reference stands for: an internal entity's parsed
// nodes; nothing for an external or undeclared one, which is never read.
const xmlNode* EntityContent(const xmlNode* reference) {
    const auto* entity = reinterpret_cast<const xmlEntity*>(reference->children);
    if (!entity || entity->type != XML_ENTITY_DECL) return nullptr;
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) return nullptr;
    return entity->children;
}

// Visits the nodes under root in document order, entity content in place of
// each reference, without recursion. visit(node, enclosingElement) returns
// false to stop.
template <typename Visit>
bool WalkSubtree(const xmlNode* root, Visit visit) {
    struct Level {
        const xmlNode* next;
        const xmlNode* element;  // the element whose content this level is
    };
    std::vector<Level> stack{{root->children, root}};
    while (!stack.empty()) {
        Level& level = stack.back();
        const xmlNode* node = level.next;
        if (!node) {
            stack.pop_back();
            continue;
        }
        level.next = node->next;
        const xmlNode* element = level.element;
        if (!visit(node, element)) return false;
        if (node->type == XML_ELEMENT_NODE) {
            stack.push_back({node->children, node});
        } else if (node->type == XML_ENTITY_REF_NODE) {
            if (stack.size() > 10000000) return false;
            stack.push_back({EntityContent(node), element});
        }
    }
    return true;
}

// xml:space of the nearest element that sets it, looked up from element.
bool PreservesSpace(const xmlNode* element) {
    for (; element && element->type == XML_ELEMENT_NODE; element = element->parent) {
        xmlChar* space = xmlGetNsProp(element, BAD_CAST "space", XML_XML_NAMESPACE);
        if (!space) continue;
        const bool preserve = std::strcmp(reinterpret_cast<char*>(space), "preserve") == 0;
        xmlFree(space);
        return preserve;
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

std::string ElementText(const xmlNode* element) {
    TextGatherer text;
    WalkSubtree(element, [&](const xmlNode* node, const xmlNode* enclosing) {
        if (node->type == XML_TEXT_NODE) {
            if (IsAllXmlSpace(Content(node)) && !PreservesSpace(enclosing)) text.AddGap();
            else text.AddText(Content(node));
        } else if (node->type == XML_CDATA_SECTION_NODE) {
            text.AddCData(Content(node));
        }
        return true;
    });
    return PreservesSpace(element) ? text.Take() : text.TakeTrimmed();
}

// Whether the document's text, entities expanded, stays within limit bytes.
bool ExpandedSizeWithin(const xmlNode* root, size_t limit) {
    size_t size = 0;
    return WalkSubtree(root, [&](const xmlNode* node, const xmlNode*) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
            size += Content(node).size();
        else ++size;
        return size <= limit;
    });
}

// ---- Parsing ----

// Entity lookups while parsing, charged against a budget of bytes. Once it is
// spent, every lookup gives an empty entity of the budget's own (a null answer
// would send libxml2 to the document's table instead), which ends the expansion
// of a multiplying attribute value at once, and the document is refused.
struct LookupBudget {
    getEntitySAXFunc lookup = nullptr;
    size_t left = 0;
    bool spent = false;
    xmlEntity empty{};
};

xmlEntityPtr LookUpEntityWithinBudget(void* context, const xmlChar* name) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* budget = static_cast<LookupBudget*>(parser->_private);
    if (budget->spent) return &budget->empty;
    xmlEntityPtr entity = budget->lookup(context, name);
    if (!entity || entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return entity;
    const size_t cost = size_t(std::max(entity->length, 1));
    if (cost > budget->left) {
        budget->spent = true;
        return &budget->empty;
    }
    budget->left -= cost;
    return entity;
}

constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void IgnoreError(void*, xmlErrorPtr) {}

// A byte-order mark decides the encoding, whatever the declaration says.
const char* EncodingFromByteOrderMark(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (bytes.substr(0, 2) == "\xFF\xFE"sv) return "UTF-16LE";
    if (bytes.substr(0, 2) == "\xFE\xFF"sv) return "UTF-16BE";
    return nullptr;
}

// UTF-16 that ends in half a unit: libxml2 would drop the byte unseen.
bool IsCutUtf16(std::string_view bytes) {
    using namespace std::string_view_literals;
    const bool utf16 = EncodingFromByteOrderMark(bytes) || bytes.substr(0, 4) == "<\0?\0"sv ||
                       bytes.substr(0, 4) == "\0<\0?"sv;
    return utf16 && bytes.size() % 2 != 0;
}

struct FreeParser {
    void operator()(xmlParserCtxtPtr parser) const { xmlFreeParserCtxt(parser); }
};
struct FreeDocument {
    void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};
using ParsedDocument = std::unique_ptr<xmlDoc, FreeDocument>;

ParsedDocument ParseSettings(const std::string& bytes) {
    if (IsCutUtf16(bytes) || bytes.size() > size_t(INT_MAX)) return nullptr;
    const std::unique_ptr<xmlParserCtxt, FreeParser> parser(xmlNewParserCtxt());
    if (!parser) return nullptr;
    parser->sax->serror = &IgnoreError;  // the host's stderr is not ours to write on
    LookupBudget budget;
    budget.empty.type = XML_ENTITY_DECL;
    budget.empty.etype = XML_INTERNAL_GENERAL_ENTITY;
    budget.empty.name = BAD_CAST "";
    budget.empty.content = BAD_CAST "";
    budget.lookup = parser->sax->getEntity;
    budget.left = bytes.size() + kMaxEntityGrowth;
    parser->_private = &budget;
    parser->sax->getEntity = &LookUpEntityWithinBudget;
    const char* const marked = EncodingFromByteOrderMark(bytes);
    ParsedDocument document(
        xmlCtxtReadMemory(parser.get(), bytes.data(), int(bytes.size()), nullptr, marked,
                          kParseOptions | (marked ? XML_PARSE_IGNORE_ENC : 0)));
    if (budget.empty.children) xmlFreeNodeList(budget.empty.children);
    if (!document || !parser->wellFormed || budget.spent) return nullptr;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root || !ExpandedSizeWithin(root, bytes.size() + kMaxEntityGrowth)) return nullptr;
    return document;
}

}  // namespace

// ---- The settings document the module and the tovin command read through ----

namespace platform {

namespace {

// The element children of node with exactly this name (a prefix is part of
// it), those an internal entity gives included.
std::vector<const xmlNode*> ChildElements(const xmlNode* node, const char* name) {
    std::vector<const xmlNode*> found;
    WalkSubtree(node, [&](const xmlNode* child, const xmlNode* enclosing) {
        if (enclosing != node || child->type != XML_ELEMENT_NODE) return true;
        const bool prefixed = child->ns && child->ns->prefix;
        if (!prefixed && std::strcmp(reinterpret_cast<const char*>(child->name), name) == 0)
            found.push_back(child);
        return true;
    });
    return found;
}

class LibxmlNode final : public SettingsNode {
public:
    explicit LibxmlNode(const xmlNode* node) : node_(node) {}
    HResult SelectFirstChild(const char* name, std::unique_ptr<SettingsNode>& child) override;
    HResult SelectChildren(const char* name, std::unique_ptr<SettingsNodeList>& list) override;
    HResult Text(PathString& text) override {
        text = ElementText(node_);
        return kSOk;
    }

private:
    const xmlNode* node_;
};

class LibxmlNodeList final : public SettingsNodeList {
public:
    explicit LibxmlNodeList(std::vector<const xmlNode*> nodes) : nodes_(std::move(nodes)) {}
    HResult Length(int32_t& length) override {
        length = static_cast<int32_t>(nodes_.size());
        return kSOk;
    }
    HResult Item(int32_t index, std::unique_ptr<SettingsNode>& node) override {
        if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) return kSFalse;
        node = std::make_unique<LibxmlNode>(nodes_[static_cast<size_t>(index)]);
        return kSOk;
    }

private:
    std::vector<const xmlNode*> nodes_;
};

HResult LibxmlNode::SelectFirstChild(const char* name, std::unique_ptr<SettingsNode>& child) {
    const std::vector<const xmlNode*> found = ChildElements(node_, name);
    if (found.empty()) {
        child.reset();
        return kSFalse;
    }
    child = std::make_unique<LibxmlNode>(found.front());
    return kSOk;
}

HResult LibxmlNode::SelectChildren(const char* name, std::unique_ptr<SettingsNodeList>& list) {
    list = std::make_unique<LibxmlNodeList>(ChildElements(node_, name));
    return kSOk;
}

class LibxmlDocument final : public SettingsDocument {
public:
    LibxmlDocument() = default;
    // A document that parses these bytes rather than reading the path it is given.
    explicit LibxmlDocument(std::string bytes) : givenBytes_(std::move(bytes)), bytesGiven_(true) {}

    HResult Load(const PathChar* path, bool& parsed) override {
        document_.reset();
        if (bytesGiven_) {
            document_ = ParseSettings(givenBytes_);
        } else {
            // A file that is not a regular one, or too large, cannot be read,
            // as a missing one: S_FALSE.
            const SettingsFileBytes file = ReadSettingsFileBytes(path);
            if (file.outcome == SettingsFileRead::Read) document_ = ParseSettings(file.bytes);
        }
        parsed = document_ != nullptr;
        return parsed ? kSOk : kSFalse;
    }
    HResult DocumentElement(std::unique_ptr<SettingsNode>& element) override {
        const xmlNode* root = document_ ? xmlDocGetRootElement(document_.get()) : nullptr;
        if (root) element = std::make_unique<LibxmlNode>(root);
        else element.reset();
        return kSOk;
    }

private:
    ParsedDocument document_;
    std::string givenBytes_;
    bool bytesGiven_ = false;
};

}  // namespace

HResult CreateSettingsDocument(std::unique_ptr<SettingsDocument>& document) {
    document = std::make_unique<LibxmlDocument>();
    return kSOk;
}

std::unique_ptr<SettingsDocument> SettingsDocumentOver(std::string bytes) {
    return std::make_unique<LibxmlDocument>(std::move(bytes));
}

}  // namespace platform
}  // namespace tovin
