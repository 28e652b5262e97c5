// Allocation failure on demand, for tests of what happens when memory runs out.
// The test program replaces the global operator new (allocation_failure.cpp).
#pragma once

#include <cstddef>

namespace tovintest {

// The nth allocation on this thread from now on throws std::bad_alloc; 0 disarms.
void FailNthAllocation(long n);
// Whether the armed allocation failure has happened.
bool AllocationFailed();

// The largest allocation asked of operator new on this thread since the last
// ForgetLargestAllocation, whether it was had or not.
void ForgetLargestAllocation();
size_t LargestAllocation();

}  // namespace tovintest
