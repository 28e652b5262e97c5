// Styles loaded once by Loaded and kept for the module's life.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "host/boundary.h"

namespace tovin {

struct PreloadedStyle {
    StyleImages Images;  // first: an entry's address is the address of its pair
    StyleRecord Record;
};
static_assert(offsetof(PreloadedStyle, Images) == 0);
static_assert(offsetof(PreloadedStyle, Record) == sizeof(StyleImages));

// Keyed by the exact bytes of the name; std::map's nodes keep their addresses,
// which jobs hold until the module is unloaded.
class StyleCache {
public:
    StyleCache() = default;
    StyleCache(const StyleCache&) = delete;
    StyleCache& operator=(const StyleCache&) = delete;
    ~StyleCache() { Release(); }

    // Releases every cached bitmap in ascending name order and empties the cache.
    void Release();

    std::map<std::string, PreloadedStyle, std::less<>> entries;
};

extern StyleCache TheStyleCache;

// Loads the style's two images and stores them under the name. A style that
// cannot be loaded, or a name too long for the record, stores nothing.
void PreloadStyle(const char* name);

// The entry stored under exactly this name, or null.
const PreloadedStyle* FindPreloadedStyle(const char* name);

}  // namespace tovin
