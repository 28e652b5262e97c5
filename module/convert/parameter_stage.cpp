/*
 * Records, in the first stage, which style the "tovin" parameter names, in the module's slot and
 * area of the job, for the composition stage. A preloaded style is recorded as the address of its
 * cached images plus a whole copy of its StyleRecord. Any other style gets a null slot with its
 * name and the two image files' write times, and that null slot makes the composition stage load
 * the files from disk. Each recording sets the work flag; a failed one writes nothing.
 */
#include <cstring>

#include "convert/stages.h"
#include "host/convert_job.h"
#include "host/exports.h"
#include "platform/platform.h"
#include "setup/style_cache.h"
#include "setup/style_files.h"

namespace tovin {

namespace {

inline constexpr const char* kParameterKey = "tovin";

void RecordCachedStyle(ConvertJob* job, unsigned index, const PreloadedStyle& entry) {
    WriteModuleSlot(job, index, &entry.Images);
    // The slot holds the cache's own images, not copies, and all 48 bytes of the record are
    // copied.
    std::memcpy(ModuleArea(job, index), &entry.Record, sizeof(StyleRecord));
    SetWorkFlag(job);
}

void RecordStyleOnDisk(ConvertJob* job, unsigned index, const char* name) {
    const size_t length = std::strlen(name);
    // A name the record cannot hold is not recorded, as for a missing style.
    if (!FitsStyleRecord({name, length})) return;
    // Both times are queried before anything is written. A missing wrap image therefore leaves the
    // job unrecorded rather than half-recorded.
    FileTime baseTime = 0, wrapTime = 0;
    if (platform::QueryWriteTime(StyleImagePath(name, kBaseFileName).c_str(), &baseTime) < 0)
        return;
    if (platform::QueryWriteTime(StyleImagePath(name, kWrapFileName).c_str(), &wrapTime) < 0)
        return;
    unsigned char* area = ModuleArea(job, index);
    // A null slot sends ComposePicture to load the named files itself.
    WriteModuleSlot(job, index, nullptr);
    // The terminator is copied too, so the composition stage's strnlen stops at the name's end.
    std::memcpy(area + offsetof(StyleRecord, StyleName), name, length + 1);
    std::memcpy(area + offsetof(StyleRecord, BaseWriteTime), &baseTime, sizeof baseTime);
    std::memcpy(area + offsetof(StyleRecord, WrapWriteTime), &wrapTime, sizeof wrapTime);
    SetWorkFlag(job);
}

}  // namespace

void RecordStyle(ParameterSource* parameters, ConvertJob* job) {
    const unsigned index = ModuleIndex();
    if (!parameters || !job || !ModuleIndexFitsRecord(index)) return;
    const char* name = parameters->GetParameter(kParameterKey);
    if (!name) return;
    if (const PreloadedStyle* entry = FindPreloadedStyle(name)) {
        RecordCachedStyle(job, index, *entry);
        return;
    }
    // Only names absent from the cache reach this folder check.
    if (LeavesStyleFolder(name)) return;
    RecordStyleOnDisk(job, index, name);
}

}  // namespace tovin
