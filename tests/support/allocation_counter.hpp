// Counts heap allocations per thread, for tests that prove a data path
// allocates nothing per frame. Linking allocation_counter.cpp replaces the
// global operator new of the whole test executable.
#pragma once

#include <cstdint>

namespace tunvex::test {

// operator new calls made so far on the calling thread.
std::uint64_t allocations_on_this_thread();

}  // namespace tunvex::test
