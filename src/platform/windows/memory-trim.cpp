#include "platform/memory-trim.hpp"

#include <malloc.h>

namespace quorvan::platform {

// The C runtime's own call: it hands the free blocks of its heap back to the system. A failure
// only means nothing could be given back.
void give_back_free_memory() { (void)::_heapmin(); }

}  // namespace quorvan::platform
