// Records and types that cross the boundary between the host and the module.
#pragma once

#include <cstddef>
#include <cstdint>

struct FIBITMAP;    // FreeImage's bitmap handle, opaque to the module
struct ConvertJob;  // the host's per-picture record, reached by byte offset

namespace tovin {

// Statuses in the manner of HRESULT: negative is failure.
using HResult = int32_t;
inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);

// A Windows FILETIME: 100-nanosecond intervals since 1 January 1601 UTC.
using FileTime = uint64_t;

struct StyleImages {
    FIBITMAP* BaseImage;
    FIBITMAP* WrapImage;
};

inline constexpr size_t kStyleNameCapacity = 32;  // 31 bytes and a terminator

struct StyleRecord {
    char StyleName[kStyleNameCapacity];
    FileTime BaseWriteTime;
    FileTime WrapWriteTime;
};
static_assert(sizeof(StyleRecord) == 48);
static_assert(offsetof(StyleRecord, StyleName) == 0);
static_assert(offsetof(StyleRecord, BaseWriteTime) == 32);
static_assert(offsetof(StyleRecord, WrapWriteTime) == 40);

// The host's parameter object. The module calls only its first virtual
// operation, so nothing may be declared before GetParameter.
class ParameterSource {
public:
    virtual const char* GetParameter(const char* key) = 0;

protected:
    ~ParameterSource() = default;
};

// Entry signatures. The result belongs to the next module; it is forwarded whole.
using ChainResult = intptr_t;
using OnConvertEntry = ChainResult (*)(void* pass1, ParameterSource* parameters,
                                       ConvertJob* job, void* pass4, void* pass5);
using OnConvertCoreEntry = ChainResult (*)(ConvertJob* job, FIBITMAP** picture, void* pass);

}  // namespace tovin
