// Kept in a file of its own so that no caller sees operator new and free paired.
#include "allocation_failure.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long allocationsUntilFailure = 0;
thread_local bool failed = false;
thread_local size_t largest = 0;
}  // namespace

namespace tovintest {
void FailNthAllocation(long n) {
    allocationsUntilFailure = n;
    failed = false;
}
bool AllocationFailed() { return failed; }
void ForgetLargestAllocation() { largest = 0; }
size_t LargestAllocation() { return largest; }
}  // namespace tovintest

void* operator new(size_t size) {
    if (size > largest) largest = size;
    if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
