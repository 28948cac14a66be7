#pragma once
// The C library's allocator gives threads their own arenas, up to eight per processor. The
// services start and end threads all the time (streaming threads at each rebuild, helper threads
// for the mixer), and memory freed in an arena stays resident in it: over hours the resident
// size creeps up while the memory in use stays flat. limitMallocArenas() caps the arenas at
// MallocArenas, unless the operator set MALLOC_ARENA_MAX in the environment. Call it first in
// main(), before any thread exists. No effect under the sanitizers, which bring their own
// allocator.
namespace orvane {

inline constexpr int MallocArenas = 2;

void limitMallocArenas();

}  // namespace orvane
