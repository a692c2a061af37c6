/*
 * Replaces global new and delete with malloc and free, so that a test can arm one failure by size.
 */
#include "tests/allocation_fault.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> failingSize{0};  // 0: nothing armed

}  // namespace

void FailNextAllocationOfAtLeast(std::size_t bytes) {
    failingSize = bytes;
}

void* operator new(std::size_t size) {
    std::size_t armed = failingSize.load();
    // The exchange disarms before throwing, so that of several threads one alone fails.
    if (armed != 0 && size >= armed && failingSize.compare_exchange_strong(armed, 0))
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhaustion.
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
