/*
 * Gives the Windows tests their file system and module helpers. These cover UTF-8 and UTF-16
 * conversion, build paths resolved under Wine or Windows, and temporary folders removed on
 * destruction. They also write raw bytes, settings XML and PNG styles, and set file times.
 * `LoadedModule` loads the DLL and resolves its exports. `ModuleCopy` copies the built DLL into a
 * folder, loads it and prepares it with the counting table and the recording next-stage functions.
 * Most paths pass through `Extended` so that long temporary paths still work.
 */
#include "host_support.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "chain.h"

namespace winhost {

std::wstring Widen(std::string_view utf8) {
    // Returns early on empty input because a zero-length conversion call fails rather than
    // returning 0 characters. The first call sizes the buffer and the second fills it.
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
    return wide;
}

std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

namespace {

// A Unix path of the build as Wine shows it: Wine's own mapping when it offers
// one, otherwise the Z: drive that a new prefix maps to "/".
std::wstring FromUnixPath(const char* unixPath) {
    using DosName = wchar_t*(__cdecl*)(const char*);
    // This export only exists in Wine's kernel32. On Windows the lookup yields null and the Z:
    // fallback is used. A name it returns is allocated on the process heap, hence HeapFree.
    const auto dosName = reinterpret_cast<DosName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (dosName) {
        if (wchar_t* name = dosName(unixPath)) {
            std::wstring path = name;
            HeapFree(GetProcessHeap(), 0, name);
            return path;
        }
    }
    // For example, "/src/a.dll" becomes "Z:\src\a.dll".
    std::wstring path = L"Z:" + Widen(unixPath);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// Paths this long need the extended-length prefix on Windows.
std::wstring Extended(const std::wstring& path) {
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\", 0) == 0) return path;
    return L"\\\\?\\" + path;
}

}  // namespace

std::wstring BuiltModuleFile() { return FromUnixPath(TOVIN_MODULE_FILE); }
std::wstring SourceDir() { return FromUnixPath(TOVIN_SOURCE_DIR); }
std::wstring SamplePhoto(const wchar_t* name) {
    return SourceDir() + L"\\samples\\photos\\" + name;
}

TempFolder::TempFolder() {
    // The process id plus this counter gives distinct names such as tovin-4120-1 and tovin-4120-2,
    // even across threads.
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, base);
    // GetTempPathW returns 0 on failure, or the needed size when the buffer is too small.
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no temporary folder");
    path_ = std::wstring(base) + L"tovin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    // Clears anything left by an earlier process that had the same id.
    RemoveTree(path_);
    CreateFolders(path_);
}

TempFolder::TempFolder(std::wstring path) : path_(std::move(path)) {
    RemoveTree(path_);
    CreateFolders(path_);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

std::wstring TempFolder::operator/(std::wstring_view name) const {
    return path_ + L"\\" + std::wstring(name);
}

void CreateFolders(const std::wstring& path) {
    std::error_code error;
    // An existing folder is accepted as is. Any error from is_directory is ignored, and only a
    // failure of create_directories throws, for example when a file already holds the name.
    if (std::filesystem::is_directory(std::filesystem::path(Extended(path) + L"\\"), error)) return;
    std::filesystem::create_directories(std::filesystem::path(Extended(path)), error);
    if (error) throw std::runtime_error("cannot create folder " + ToUtf8(path));
}

void RemoveTree(const std::wstring& path) {
    std::error_code error;
    // Errors are ignored: a missing path or a partly removed tree does not throw.
    std::filesystem::remove_all(std::filesystem::path(Extended(path)), error);
}

void WriteBytes(const std::wstring& path, std::string_view bytes) {
    // CREATE_ALWAYS truncates an existing file. The handle is closed before the result is checked,
    // so throwing cannot leak it.
    const HANDLE file = CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + ToUtf8(path));
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + ToUtf8(path));
}

void WriteSettings(const std::wstring& folder, std::string_view content) {
    WriteBytes(folder + L"\\Tovin.setting", content);
}

void WriteStyle(const std::wstring& styleFolder, const std::wstring& name, const FIBITMAP* base,
                const FIBITMAP* wrap) {
    const std::wstring folder = styleFolder + L"\\" + name;
    CreateFolders(folder);
    if (!SavePng(base, folder + L"\\Base.png") || !SavePng(wrap, folder + L"\\Wrap.png"))
        throw std::runtime_error("cannot write style " + ToUtf8(folder));
}

std::string SettingsXml(std::wstring_view folder,
                        std::initializer_list<std::wstring_view> preloads) {
    // For example, folder L"C:\s" with preload L"A" gives
    // <Settings><TovinFolderPath>C:\s</TovinFolderPath><Preload>A</Preload></Settings>. An empty
    // folder omits that element.
    std::string xml = "<Settings>";
    if (!folder.empty()) xml += "<TovinFolderPath>" + ToUtf8(folder) + "</TovinFolderPath>";
    for (std::wstring_view name : preloads) xml += "<Preload>" + ToUtf8(name) + "</Preload>";
    return xml + "</Settings>";
}

void WriteSolidStyle(const std::wstring& styleFolder, const std::wstring& name) {
    const std::unique_ptr<FIBITMAP> base(SolidBitmap(6, 4, 24, 0xFF204060));
    const std::unique_ptr<FIBITMAP> wrap(SolidBitmap(6, 4, 32, 0x80FFFFFF));
    WriteStyle(styleFolder, name, base.get(), wrap.get());
}

FIBITMAP* SolidBitmap(unsigned width, unsigned height, unsigned bpp, uint32_t bgra) {
    FIBITMAP* bitmap = NewBitmap(width, height, bpp);
    const unsigned bytes = bpp / 8;
    // Byte n of each pixel is bits 8n..8n+7 of bgra. At 24 bpp, 0xFF204060 writes 0x60, 0x40, 0x20
    // and drops the FF.
    for (unsigned row = 0; row < height; ++row)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned n = 0; n < bytes; ++n)
                ScanLine(bitmap, int(row))[x * bytes + n] = uint8_t(bgra >> (8 * n));
    return bitmap;
}

void SetWriteTime(const std::wstring& path, uint64_t fileTime) {
    // Backup semantics lets the same call open folders as well as files.
    const HANDLE file = CreateFileW(Extended(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + ToUtf8(path));
    // The low half is stored first: 0x01D9000012345670 splits into 0x12345670 and 0x01D90000. The
    // null arguments leave the creation and access times unchanged.
    FILETIME time{DWORD(fileTime), DWORD(fileTime >> 32)};
    const BOOL ok = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    if (!ok) throw std::runtime_error("cannot set the time of " + ToUtf8(path));
}

LoadedModule::LoadedModule(const std::wstring& file) {
    handle_ = LoadLibraryW(file.c_str());
    if (!handle_)
        throw std::runtime_error("LoadLibraryW failed (" + std::to_string(GetLastError()) +
                                 "): " + ToUtf8(file));
    // A throwing constructor never runs the destructor, so the library must be freed here before
    // the missing-export error is rethrown.
    try {
        FindEntries([this](const char* name) {
            FARPROC address = GetProcAddress(handle_, name);
            if (!address) throw std::runtime_error(std::string("no export ") + name);
            return reinterpret_cast<void*>(address);
        });
    } catch (...) {
        Unload();
        throw;
    }
}

LoadedModule::~LoadedModule() { Unload(); }

void LoadedModule::Unload() {
    if (handle_) FreeLibrary(handle_);
    // Nulling the handle lets the destructor follow an explicit Unload without freeing the library
    // twice.
    handle_ = nullptr;
}

std::wstring CopyModuleInto(const std::wstring& folder) {
    const std::wstring file = folder + L"\\Tovin.dll";
    CreateFolders(folder);
    // FALSE lets the copy overwrite a DLL already in the folder.
    if (!CopyFileW(BuiltModuleFile().c_str(), Extended(file).c_str(), FALSE))
        throw std::runtime_error("cannot copy the module to " + ToUtf8(file));
    return file;
}

ModuleCopy::ModuleCopy(const std::wstring& folder, uint32_t moduleId)
    : file(CopyModuleInto(folder)) {
    // Prepare runs right after loading, handing over the counting table, the module id and the
    // recording next-stage functions.
    module = std::make_unique<LoadedModule>(file);
    module->Prepare(counting::Table(), moduleId, hostkit::RecordingConvertNext,
                    hostkit::RecordingConvertCoreNext);
}

}  // namespace winhost
