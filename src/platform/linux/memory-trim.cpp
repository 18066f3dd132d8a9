#include "platform/memory-trim.hpp"

#include <malloc.h>

namespace quorvan::platform {

// malloc_trim says only whether it gave anything back; either way there is nothing more to do.
void give_back_free_memory() { (void)::malloc_trim(0); }

}  // namespace quorvan::platform
