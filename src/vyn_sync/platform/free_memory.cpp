#include "vyn_sync/platform/free_memory.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vyn_sync::platform {

#if defined(__GLIBC__)
namespace {
constexpr int HEAPS = 4;
constexpr int LARGE_BLOCK_BYTES = 256 * 1024;
}  // namespace
#endif

void return_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void use_bounded_heaps() noexcept {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, HEAPS);
  // A fixed threshold also stops glibc from raising it after large frees.
  mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
#endif
}

}  // namespace vyn_sync::platform
