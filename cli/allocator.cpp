#include "allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace tovincli {

namespace {

// Address space the heap takes at once, so that one request for huge pages
// covers every picture of a batch. Only pages touched cost memory.
constexpr size_t kHeapReserve = size_t{1} << 30;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// The kernel's transparent huge pages policy: "always", "madvise" or "never".
std::string HugePagePolicy() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = text.find('['), close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return text.substr(open + 1, close - open - 1);
}

// Where the kernel gives huge pages only to memory that asks for them (Debian's
// "madvise"), the heap is grown by kHeapReserve at once and that span asked
// for huge pages: a 2 MB page costs one fault where 512 small pages cost 512
// (about 12 us each on a virtual machine), and every bitmap FreeImage allocates
// is zeroed, so touched, whole. A heap that cannot grow so far is left as it is.
void AskForHugePages() {
    if (HugePagePolicy() != "madvise") return;
    const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
    mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve));
    // A block beyond the heap's top makes the heap grow by the pad; called
    // through a volatile pointer, which the compiler cannot drop as unused.
    void* (*volatile allocate)(size_t) = std::malloc;
    std::free(allocate(kHugePage));
    mallopt(M_TOP_PAD, 128 * 1024);       // glibc's default for later growth
    const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
    if (after <= start + kHugePage) return;
    madvise(reinterpret_cast<void*>(start), (after - start) & ~(kHugePage - 1), MADV_HUGEPAGE);
}

}  // namespace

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
    mallopt(M_TRIM_THRESHOLD, INT_MAX);  // above the reserve below: never trimmed
    AskForHugePages();
}

}  // namespace tovincli
