#include "library_messages.h"

#include <FreeImage.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace tovincli {

namespace {

constexpr size_t kMessagesKept = 4;

thread_local std::vector<std::string> caught;
thread_local size_t dropped = 0;

// Messages that say nothing about the file. FreeImage asks libtiff for the name
// of every EXIF tag it knows while reading any TIFF, and libtiff reports each
// tag it has not registered as an "internal error": dozens of lines for a sound
// file, which would bury the one message that explains a failure.
bool IsUninformative(const std::string& message) {
    return message.rfind("TIFFFieldWithTag: ", 0) == 0 &&
           message.find("unknown tag") != std::string::npos;
}

void Catch(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '.' ||
                                message.back() == ' '))
        message.pop_back();
    for (char& c : message)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (message.empty() || IsUninformative(message)) return;
    if (std::find(caught.begin(), caught.end(), message) != caught.end()) return;
    if (caught.size() == kMessagesKept) {
        ++dropped;
        return;
    }
    caught.push_back(std::move(message));
}

void DLL_CALLCONV FromFreeImage(FREE_IMAGE_FORMAT, const char* message) {
    if (message) Catch(message);
}

void CatchLibTiff(const char* module, const char* kind, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    Catch((module && *module ? std::string(module) + ": " : std::string()) + kind + text);
}

// libtiff's warnings say so, as the other libraries' do, so that --fail-on can
// tell them from errors.
void FromLibTiffWarning(const char* module, const char* format, va_list arguments) {
    CatchLibTiff(module, "warning, ", format, arguments);
}

void FromLibTiffError(const char* module, const char* format, va_list arguments) {
    CatchLibTiff(module, "", format, arguments);
}

using TiffHandler = void (*)(const char*, const char*, va_list);
using SetTiffHandler = TiffHandler (*)(TiffHandler);

// FreeImage leaves libtiff's own handlers in place, which print to stderr.
// libtiff is reached through FreeImage's dependencies, so it is looked up at run
// time rather than linked.
void CatchLibTiffMessages() {
    const std::pair<const char*, TiffHandler> handlers[] = {
        {"TIFFSetWarningHandler", &FromLibTiffWarning}, {"TIFFSetErrorHandler", &FromLibTiffError}};
    for (const auto& [name, handler] : handlers) {
        auto set = reinterpret_cast<SetTiffHandler>(dlsym(RTLD_DEFAULT, name));
        if (set) set(handler);
    }
}

}  // namespace

void CatchLibraryMessages() {
    FreeImage_SetOutputMessage(&FromFreeImage);
    CatchLibTiffMessages();
}

void ClearCaughtMessages() {
    caught.clear();
    dropped = 0;
}

std::string CaughtMessages() {
    std::string text;
    for (const std::string& message : caught) {
        if (!text.empty()) text += "; ";
        text += message;
    }
    if (dropped) text += "; and " + std::to_string(dropped) + " more";
    return text;
}

std::string WithCaughtMessages(std::string reason) {
    const std::string caught = CaughtMessages();
    return caught.empty() ? reason : reason + " (" + caught + ")";
}

}  // namespace tovincli
