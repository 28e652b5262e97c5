// The Windows side of the platform layer: the module's folder from its own file
// name, file times from the file system, and the settings document over MSXML.
#include <windows.h>
#include <msxml.h>
#include <oleauto.h>
#include <shlwapi.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

#include "platform/com_reference.h"
#include "platform/platform.h"
#include "platform/settings_document.h"
#include "platform/settings_file.h"
#include "setup/module_state.h"

namespace tovin {

namespace {

// MSXML 3's DOMDocument and its document interface. Defined here because the
// mingw headers give CLSID_DOMDocument another class's identifier.
constexpr GUID kDomDocumentClass = {
    0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
constexpr GUID kDomDocumentInterface = {
    0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Owns one BSTR.
class OwnedBstr {
public:
    OwnedBstr() = default;
    explicit OwnedBstr(const wchar_t* text) : text_(SysAllocString(text)) {}
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    ~OwnedBstr() { SysFreeString(text_); }

    BSTR Get() const { return text_; }
    BSTR* Receive() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    // A null BSTR is the empty string.
    PathString Text() const { return PathString(text_ ? text_ : L"", SysStringLen(text_)); }

private:
    BSTR text_ = nullptr;
};

// Owns one VARIANT and whatever it holds.
class OwnedVariant {
public:
    OwnedVariant() { VariantInit(&value_); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    ~OwnedVariant() { VariantClear(&value_); }

    VARIANT& Get() { return value_; }

private:
    VARIANT value_;
};

// Element names are ASCII; the queries are the names themselves.
std::wstring WidenName(const char* name) { return std::wstring(name, name + std::strlen(name)); }

class MsxmlNode final : public SettingsNode {
public:
    explicit MsxmlNode(ComReference<IXMLDOMNode> node) : node_(std::move(node)) {}

    HResult SelectFirstChild(const char* name, std::unique_ptr<SettingsNode>& child) override {
        child.reset();
        const OwnedBstr query(WidenName(name).c_str());
        if (!query.Get()) return E_OUTOFMEMORY;
        ComReference<IXMLDOMNode> found;
        const HRESULT status = node_->selectSingleNode(query.Get(), found.Receive());
        if (status >= 0 && found) child = std::make_unique<MsxmlNode>(std::move(found));
        return status;
    }

    HResult SelectChildren(const char* name, std::unique_ptr<SettingsNodeList>& list) override;

    HResult Text(PathString& text) override {
        OwnedBstr value;
        const HRESULT status = node_->get_text(value.Receive());
        if (status >= 0) text = value.Text();
        return status;
    }

private:
    ComReference<IXMLDOMNode> node_;
};

class MsxmlNodeList final : public SettingsNodeList {
public:
    explicit MsxmlNodeList(ComReference<IXMLDOMNodeList> list) : list_(std::move(list)) {}

    HResult Length(int32_t& length) override {
        long count = 0;
        const HRESULT status = list_->get_length(&count);
        if (status >= 0) length = count;
        return status;
    }

    HResult Item(int32_t index, std::unique_ptr<SettingsNode>& node) override {
        node.reset();
        ComReference<IXMLDOMNode> item;
        const HRESULT status = list_->get_item(index, item.Receive());
        if (status >= 0 && item) node = std::make_unique<MsxmlNode>(std::move(item));
        return status;
    }

private:
    ComReference<IXMLDOMNodeList> list_;
};

HResult MsxmlNode::SelectChildren(const char* name, std::unique_ptr<SettingsNodeList>& list) {
    list.reset();
    const OwnedBstr query(WidenName(name).c_str());
    if (!query.Get()) return E_OUTOFMEMORY;
    ComReference<IXMLDOMNodeList> found;
    const HRESULT status = node_->selectNodes(query.Get(), found.Receive());
    if (status < 0) return status;
    if (!found) return E_POINTER;  // the reader relies on a list whenever the status is good
    list = std::make_unique<MsxmlNodeList>(std::move(found));
    return status;
}

// Whether the path names what MSXML must not be given to read: a pipe or a
// device rather than a file on disk (which could block or never end), or a
// file larger than kLargestSettingsFile. Only attributes are opened, so no
// share mode is disturbed and no data read. A path that cannot be opened here
// (missing, locked, a URL) is left to MSXML, which answers it as before.
bool IsRefusedSettingsFile(const wchar_t* path) {
    const HANDLE file =
        CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool refused = GetFileType(file) != FILE_TYPE_DISK;
    LARGE_INTEGER size{};
    if (!refused)
        refused = !GetFileSizeEx(file, &size) ||
                  static_cast<unsigned long long>(size.QuadPart) > kLargestSettingsFile;
    CloseHandle(file);
    return refused;
}

class MsxmlDocument final : public SettingsDocument {
public:
    explicit MsxmlDocument(ComReference<IXMLDOMDocument> document)
        : document_(std::move(document)) {}

    HResult Load(const PathChar* path, bool& parsed) override {
        parsed = false;
        // As a file MSXML cannot read: S_FALSE, and Loaded still succeeds.
        if (IsRefusedSettingsFile(path)) return S_FALSE;
        // The reader reads the document element as soon as load returns, so the
        // whole document must have been parsed by then.
        HRESULT status = document_->put_async(VARIANT_FALSE);
        if (status < 0) return status;
        OwnedVariant source;
        source.Get().vt = VT_BSTR;
        source.Get().bstrVal = SysAllocString(path);
        if (!source.Get().bstrVal) return E_OUTOFMEMORY;
        VARIANT_BOOL succeeded = VARIANT_FALSE;
        status = document_->load(source.Get(), &succeeded);
        parsed = status >= 0 && succeeded == VARIANT_TRUE;
        return status;
    }

    HResult DocumentElement(std::unique_ptr<SettingsNode>& element) override {
        element.reset();
        ComReference<IXMLDOMElement> root;
        const HRESULT status = document_->get_documentElement(root.Receive());
        if (status >= 0 && root) {
            // IXMLDOMElement derives from IXMLDOMNode: the node holds a reference of its own.
            root->AddRef();
            ComReference<IXMLDOMNode> node(root.Get());
            element = std::make_unique<MsxmlNode>(std::move(node));
        }
        return status;
    }

private:
    ComReference<IXMLDOMDocument> document_;
};

}  // namespace

namespace platform {

HResult QueryWriteTime(const char* path, FileTime* time) {
    HResult result = E_FAIL;
    const HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        FILETIME lastWrite;
        if (GetFileTime(file, nullptr, nullptr, &lastWrite)) {
            *time = (FileTime{lastWrite.dwHighDateTime} << 32) | lastWrite.dwLowDateTime;
            result = S_OK;
        }
        CloseHandle(file);
    }
    return result;
}

PathString JoinSettingsPath(const PathChar* folder, const PathChar* fileName) {
    wchar_t path[MAX_PATH] = {};
    // A path that does not fit comes back empty, which names no file.
    if (!PathCombineW(path, folder, fileName)) return PathString();
    return path;
}

std::string ToNarrow(const PathString& text) {
    if (text.empty()) return std::string();
    const int wideLength = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), wideLength, narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

HResult CreateSettingsDocument(std::unique_ptr<SettingsDocument>& document) {
    ComReference<IXMLDOMDocument> created;
    const HRESULT status =
        CoCreateInstance(kDomDocumentClass, nullptr, CLSCTX_ALL, kDomDocumentInterface,
                         reinterpret_cast<void**>(created.Receive()));
    if (status < 0) return status;
    document = std::make_unique<MsxmlDocument>(std::move(created));
    return status;
}

}  // namespace platform

namespace {

// The folder of the module file. A path that GetModuleFileNameW cut short would
// lose its last folder name to PathRemoveFileSpecW and name the parent folder,
// so ModuleDirectory then stays empty and Loaded reads no settings at all.
void LocateModuleDirectory(HINSTANCE instance) {
    wchar_t path[kModuleDirectoryCapacity] = {};
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(instance, path, kModuleDirectoryCapacity);
    if (length == 0 || length >= kModuleDirectoryCapacity ||
        GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return;
    PathRemoveFileSpecW(path);
    std::wcscpy(ModuleDirectory, path);
}

}  // namespace
}  // namespace tovin

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) tovin::LocateModuleDirectory(instance);
    return TRUE;
}
