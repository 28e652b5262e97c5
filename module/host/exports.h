// The module's exported names. The host finds them by name and writes the data items.
#pragma once

#include "host/boundary.h"

#if defined(_WIN32)
#define TOVIN_EXPORT
#else
#define TOVIN_EXPORT __attribute__((visibility("default")))
#endif

// When a host may use each name, and on which thread:
extern "C" {
// [loading thread] written once before Loaded; only the low byte is the index.
TOVIN_EXPORT extern uint32_t ModuleID;
// [loading thread] written once before Loaded; read at every FreeImage call until unloaded.
TOVIN_EXPORT extern void* FreeImageAPI;
// [loading thread] written once before Loaded; called once per OnConvert.
TOVIN_EXPORT extern tovin::OnConvertEntry OnConvertNext;
// [loading thread] written once before Loaded; called once per OnConvertCore.
TOVIN_EXPORT extern tovin::OnConvertCoreEntry OnConvertCoreNext;

// [any thread, concurrently] between Loaded and Unloaded; first of a job's two stages.
TOVIN_EXPORT tovin::ChainResult OnConvert(void* pass1, tovin::ParameterSource* parameters,
                                          ConvertJob* job, void* pass4, void* pass5);
// [any thread, concurrently] between Loaded and Unloaded, after OnConvert for the same job.
TOVIN_EXPORT tovin::ChainResult OnConvertCore(ConvertJob* job, FIBITMAP** picture, void* pass);
// [loading thread] after the data items are written, before any conversion; on
// Windows with COM initialised in the process (the settings are read with MSXML).
TOVIN_EXPORT bool Loaded();
// [loading thread] once, after the last conversion has returned; the cached styles
// are released when the module itself is unloaded.
TOVIN_EXPORT bool Unloaded();
}

namespace tovin {
// The module's index in the chain: the low byte of ModuleID, unsigned.
inline unsigned ModuleIndex() { return ModuleID & 0xFFu; }
}  // namespace tovin
