/*
 * Replaces the global operator new to count each call in a thread-local counter, with the matching
 * deletes returning the memory through free.
 */
#include "tests/support/allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local std::uint64_t allocations = 0;
}

void* operator new(std::size_t n)
{
    ++allocations;
    // A zero-byte request asks malloc for one byte, so a null result can only mean that memory ran
    // out.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tunvex::test {

std::uint64_t allocations_on_this_thread() { return allocations; }

}  // namespace tunvex::test
