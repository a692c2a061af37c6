// A fault in the global allocator, for failures nothing else can provoke.
// Only the test binary that links allocation_fault.cpp has it: that file
// replaces operator new and delete.
#pragma once

#include <cstddef>

// The next allocation of at least bytes throws std::bad_alloc, once.
void FailNextAllocationOfAtLeast(std::size_t bytes);
