// The Linux side of the platform layer: POSIX files, the module's folder found
// from its own address, and the settings document over pugixml.
#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "platform/platform.h"
#include "platform/xml_text.h"
#include "setup/module_state.h"
#include "setup/settings_document.h"

namespace tovin {
namespace platform {

namespace {
// Seconds from 1 January 1601 to 1 January 1970.
constexpr int64_t kFileTimeEpochOffset = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;
}  // namespace

HResult QueryWriteTime(const char* path, FileTime* time) {
    struct stat info;
    if (stat(path, &info) != 0 || S_ISDIR(info.st_mode)) return kEFail;
    *time = static_cast<FileTime>((int64_t{info.st_mtim.tv_sec} + kFileTimeEpochOffset) *
                                      kTicksPerSecond +
                                  info.st_mtim.tv_nsec / 100);
    return kSOk;
}

PathString JoinSettingsPath(const PathChar* folder, const PathChar* fileName) {
    PathString path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += fileName;
    return path;
}

bool IsAbsoluteFolder(const PathString& value) { return !value.empty() && value[0] == '/'; }

std::string ToNarrow(const PathString& text) { return text; }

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

namespace {

// The canonical folder of the file this module was loaded from, found from an
// address inside it, so that a relative load path survives a later chdir.
void LocateModuleDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LocateModuleDirectory), &info) == 0 || !info.dli_fname)
        return;
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return;
    char* lastSeparator = std::strrchr(resolved, '/');
    if (!lastSeparator) return;
    if (lastSeparator == resolved) lastSeparator[1] = '\0';  // the module lies in "/"
    else *lastSeparator = '\0';
    const size_t length = std::strlen(resolved);
    if (length >= kModuleDirectoryCapacity) return;
    std::memcpy(ModuleDirectory, resolved, length + 1);
}

__attribute__((constructor)) void AttachModule() { LocateModuleDirectory(); }

}  // namespace
}  // namespace tovin
