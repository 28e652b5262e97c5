// The module's exported names. The host finds them by name and writes the data items.
#pragma once

#include "host/boundary.h"

#if defined(_WIN32)
#define TOVIN_EXPORT
#else
#define TOVIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
TOVIN_EXPORT extern uint32_t ModuleID;  // only the low byte is the index
TOVIN_EXPORT extern void* FreeImageAPI;  // the host's FreeImage function table
TOVIN_EXPORT extern tovin::OnConvertEntry OnConvertNext;
TOVIN_EXPORT extern tovin::OnConvertCoreEntry OnConvertCoreNext;

TOVIN_EXPORT tovin::ChainResult OnConvert(void* pass1, tovin::ParameterSource* parameters,
                                          ConvertJob* job, void* pass4, void* pass5);
TOVIN_EXPORT tovin::ChainResult OnConvertCore(ConvertJob* job, FIBITMAP** picture, void* pass);
TOVIN_EXPORT bool Loaded();
TOVIN_EXPORT bool Unloaded();
}

namespace tovin {
// The module's index in the chain: the low byte of ModuleID, unsigned.
inline unsigned ModuleIndex() { return ModuleID & 0xFFu; }
}  // namespace tovin
