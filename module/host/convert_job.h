// Byte-offset access to the host's ConvertJob record.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/boundary.h"

namespace tovin {

namespace job_offset {
// Set to 1 by each successful recording of a style.
inline constexpr size_t WorkFlag = 0;
// Slot i holds one 8-byte StyleImages pointer at 8 + 8*i.
inline constexpr size_t FirstModuleSlot = 8;
inline constexpr size_t ModuleSlotStride = 8;
// Area i starts at 144 + 256*i, and its first 48 bytes hold the StyleRecord.
inline constexpr size_t FirstModuleArea = 144;
inline constexpr size_t ModuleAreaStride = 256;
// Read as 4 bytes. The fill settings follow at 4264 to 4266 and the fit settings at 4538 to 4540.
inline constexpr size_t RescaleFilter = 4256;
inline constexpr size_t FillFlag = 4264;
inline constexpr size_t FillAlignH = 4265;
inline constexpr size_t FillAlignV = 4266;
inline constexpr size_t FitFlag = 4538;
inline constexpr size_t FitAlignH = 4539;
inline constexpr size_t FitAlignV = 4540;
}  // namespace job_offset

// Indices above 15 would put the slot or area on top of the host's settings.
inline constexpr unsigned kLastModuleIndex = 15;

// Example: index 15 puts its slot at 128 to 135 and its area at 3984 to 4239, both below 4256.
// Index 16's area would start at 4240 and overlap RescaleFilter.
inline bool ModuleIndexFitsRecord(unsigned index) { return index <= kLastModuleIndex; }

inline unsigned char* JobBytes(ConvertJob* job) { return reinterpret_cast<unsigned char*>(job); }
inline const unsigned char* JobBytes(const ConvertJob* job) {
    return reinterpret_cast<const unsigned char*>(job);
}

inline void SetWorkFlag(ConvertJob* job) { JobBytes(job)[job_offset::WorkFlag] = 1; }

inline size_t ModuleSlotOffset(unsigned index) {
    return job_offset::FirstModuleSlot + job_offset::ModuleSlotStride * index;
}
inline size_t ModuleAreaOffset(unsigned index) {
    return job_offset::FirstModuleArea + job_offset::ModuleAreaStride * index;
}

inline StyleImages* ReadModuleSlot(const ConvertJob* job, unsigned index) {
    StyleImages* slot;
    // memcpy reads the pointer without assuming the bytes are aligned or hold a pointer object.
    std::memcpy(&slot, JobBytes(job) + ModuleSlotOffset(index), sizeof slot);
    return slot;
}

inline void WriteModuleSlot(ConvertJob* job, unsigned index, const StyleImages* images) {
    // Storing null here marks a style that must be loaded from disk.
    std::memcpy(JobBytes(job) + ModuleSlotOffset(index), &images, sizeof images);
}

// The StyleRecord sits at the head of the module's area.
inline unsigned char* ModuleArea(ConvertJob* job, unsigned index) {
    return JobBytes(job) + ModuleAreaOffset(index);
}
inline const unsigned char* ModuleArea(const ConvertJob* job, unsigned index) {
    return JobBytes(job) + ModuleAreaOffset(index);
}

struct HostSettings {
    int32_t RescaleFilter;
    uint8_t FillFlag;
    char FillAlignH;
    char FillAlignV;
    uint8_t FitFlag;
    char FitAlignH;
    char FitAlignV;
};

// Copies the scattered bytes into one value, read once per picture. The alignment chars are
// letters that geometry.h interprets, with unknown letters counting as left or top.
inline HostSettings ReadHostSettings(const ConvertJob* job) {
    const unsigned char* bytes = JobBytes(job);
    HostSettings settings;
    std::memcpy(&settings.RescaleFilter, bytes + job_offset::RescaleFilter, 4);
    settings.FillFlag = bytes[job_offset::FillFlag];
    settings.FillAlignH = static_cast<char>(bytes[job_offset::FillAlignH]);
    settings.FillAlignV = static_cast<char>(bytes[job_offset::FillAlignV]);
    settings.FitFlag = bytes[job_offset::FitFlag];
    settings.FitAlignH = static_cast<char>(bytes[job_offset::FitAlignH]);
    settings.FitAlignV = static_cast<char>(bytes[job_offset::FitAlignV]);
    return settings;
}

}  // namespace tovin
