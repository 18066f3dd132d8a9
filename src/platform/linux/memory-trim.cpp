#include "platform/memory-trim.hpp"

#include <malloc.h>

namespace quorvan::platform {

void give_back_free_memory() { (void)::malloc_trim(0); }

}  // namespace quorvan::platform
