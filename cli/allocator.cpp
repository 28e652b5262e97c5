#include "allocator.h"

#include <malloc.h>

namespace tovincli {

void KeepPictureMemoryForReuse() {
    // Allocations of up to 32 MiB (glibc's ceiling for this setting; a 1600 x 1200
    // 32-bit picture is 7.7 MB) come from the heap rather than from mmap, and
    // freed memory stays in the heap rather than being trimmed.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

}  // namespace tovincli
