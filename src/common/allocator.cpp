#include "common/allocator.h"

#include <malloc.h>

#include <cstdlib>

namespace orvane {

void limitMallocArenas() {
  // The environment variable is read by the allocator itself; it wins.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  mallopt(M_ARENA_MAX, MallocArenas);
}

}  // namespace orvane
