/*
 * Holds the preloaded styles in one global map and fills it. PreloadStyle loads a named style's
 * two images from the style folder and reads both files' write times; only when all four steps
 * succeed does it store the bitmaps and a record under the name. FindPreloadedStyle looks a name
 * up through the map's transparent comparator, without building a string. Release unloads every
 * stored bitmap and empties the map.
 */
#include "setup/style_cache.h"

#include <cstring>
#include <string_view>

#include "host/freeimage_table.h"
#include "platform/platform.h"
#include "setup/style_files.h"

namespace tovin {

// Constructed before the module's own load-time work, destroyed when it is unloaded.
#if defined(__GNUC__) && !defined(_WIN32)
StyleCache TheStyleCache __attribute__((init_priority(101)));
#else
StyleCache TheStyleCache;
#endif

void StyleCache::Release() {
    for (auto& [name, entry] : entries) {
        if (entry.Images.BaseImage) fi::Unload(entry.Images.BaseImage);
        if (entry.Images.WrapImage) fi::Unload(entry.Images.WrapImage);
    }
    entries.clear();
}

void PreloadStyle(const char* name) {
    // The length is taken once and reused: as the map key, and, plus the terminator, as the count
    // of bytes copied into the record.
    const size_t length = std::strlen(name);
    if (!FitsStyleRecord({name, length})) return;

    const std::string basePath = StyleImagePath(name, kBaseFileName);
    const std::string wrapPath = StyleImagePath(name, kWrapFileName);
    LoadedStylePair pair;
    pair.base.Reset(LoadStyleImage(basePath.c_str()));
    pair.wrap.Reset(LoadStyleImage(wrapPath.c_str()));
    // Both images must load; on this early return the pair's destructor releases whichever did,
    // base first.
    if (!pair.base || !pair.wrap) return;

    FileTime baseTime = 0, wrapTime = 0;
    // A failed write-time query also stores nothing, and the pair still owns and releases both
    // bitmaps.
    if (platform::QueryWriteTime(basePath.c_str(), &baseTime) < 0) return;
    if (platform::QueryWriteTime(wrapPath.c_str(), &wrapTime) < 0) return;

    PreloadedStyle& entry = TheStyleCache.entries.try_emplace(std::string(name, length)).first->second;
    // A second preload of a name replaces its pair; no conversion can hold the old
    // one yet, since Loaded runs before the first conversion.
    FIBITMAP* const replacedBase = entry.Images.BaseImage;
    FIBITMAP* const replacedWrap = entry.Images.WrapImage;
    entry.Images.BaseImage = pair.base.Detach();
    entry.Images.WrapImage = pair.wrap.Detach();
    if (replacedBase) fi::Unload(replacedBase);
    if (replacedWrap) fi::Unload(replacedWrap);
    // Zeroing the whole field first leaves no old bytes after a shorter name. length + 1 copies
    // the terminator, which fits because FitsStyleRecord allows at most capacity - 1 bytes.
    std::memset(entry.Record.StyleName, 0, sizeof entry.Record.StyleName);
    std::memcpy(entry.Record.StyleName, name, length + 1);
    entry.Record.BaseWriteTime = baseTime;
    entry.Record.WrapWriteTime = wrapTime;
}

const PreloadedStyle* FindPreloadedStyle(const char* name) {
    const auto found = TheStyleCache.entries.find(std::string_view(name));
    return found == TheStyleCache.entries.end() ? nullptr : &found->second;
}

}  // namespace tovin
