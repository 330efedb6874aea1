#include "relay/memory_return.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tunvex::relay {

void return_idle_memory(MessagePool& pool)
{
    pool.release_free();
#if defined(__GLIBC__)
    // glibc keeps freed memory in its arenas; trimming unmaps the free pages.
    malloc_trim(0);
#endif
}

}  // namespace tunvex::relay
