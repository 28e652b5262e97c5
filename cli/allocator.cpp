#include "allocator.h"

#include <malloc.h>

namespace tovincli {

void KeepPictureMemoryForReuse() {
    // glibc maps every large block (a decoded photo, its scaled copy, the
    // composite) afresh and unmaps it on release, so each picture touches new
    // pages: over 300,000 page faults for 16 photos of 24 MP. Taking every block
    // from the one main heap, which grows with brk without a size limit, and
    // never trimming it, lets the next picture reuse the pages the last one
    // freed: about 210,000 faults, the floor for the memory the batch needs at
    // once, a third less system time, and no slower on 8 threads. (Per-thread
    // arenas would still map blocks over their 64 MiB heap size.)
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace tovincli
