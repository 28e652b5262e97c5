// The three commands. Each returns the process's exit status and reports its
// problems on stderr.
#pragma once

#include "options.h"
#include "report.h"

namespace tovincli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitPictureFailed = 1;
inline constexpr int kExitUsage = 2;

int RunFrame(const FrameOptions& options);
int RunStyles(const StylesOptions& options);
int RunPreview(const PreviewOptions& options);

}  // namespace tovincli
