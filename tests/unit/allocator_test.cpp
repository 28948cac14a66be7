// The arena cap: many threads that allocate at once share the capped arenas, as the C library
// reports them.
#include "common/allocator.h"

#include <malloc.h>
#include <stdio.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The number of arenas ("<heap nr=...>" entries) in malloc_info's report.
// (Unused under the sanitizers.)
[[maybe_unused]] int arenaCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return -1;
  malloc_info(0, out);
  fclose(out);
  const std::string report(text, size);
  free(text);
  int n = 0;
  for (size_t at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1)) ++n;
  return n;
}

TEST(Allocator, ThreadsShareTheCappedArenas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator has no arenas";
#else
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) GTEST_SKIP() << "MALLOC_ARENA_MAX is set: the operator's cap holds";
  orvane::limitMallocArenas();
  // Sixteen threads alive together, each allocating: uncapped, each would get an arena of its own.
  constexpr int kThreads = 16;
  std::barrier allAllocated(kThreads + 1);
  std::barrier release(kThreads + 1);
  std::vector<void*> blocks(kThreads, nullptr);  // kept, so the allocations cannot be optimised away
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      blocks[i] = std::malloc(4096);
      if (blocks[i] != nullptr) std::memset(blocks[i], 1, 4096);
      allAllocated.arrive_and_wait();
      release.arrive_and_wait();
    });
  }
  allAllocated.arrive_and_wait();
  const int arenas = arenaCount();
  release.arrive_and_wait();
  for (auto& t : threads) t.join();
  for (void* b : blocks) std::free(b);
  EXPECT_GE(arenas, 1);
  EXPECT_LE(arenas, orvane::MallocArenas);
#endif
}

}  // namespace
