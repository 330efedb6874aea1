// Gives memory back to the system once the relay has no connection left:
// buffers kept for reuse and what the allocator holds free. A relay that
// served thousands of devices is small again when they have gone.
#pragma once

#include "net/message_pool.hpp"

namespace tunvex::relay {

void return_idle_memory(MessagePool& pool);

}  // namespace tunvex::relay
