// Handing the memory the allocator holds free back to the system, after work
// that peaked (a sync cycle over a large listing): glibc keeps freed heap
// pages otherwise, and the service's resident size stays at its peak.
//
// Thread-safety: safe from any thread; other threads keep allocating.
#pragma once

namespace vyn_sync::platform {

// Nothing where the allocator returns memory by itself.
void return_free_memory() noexcept;

// glibc gives busy threads heaps of their own, and a trim cannot hand back
// the top of those: after a large cycle on the sync thread the service stayed
// at 114 MB (once 83 MB) instead of its idle 30 MB. A few heaps, so the
// control server's I/O threads do not queue on one heap's lock, and large
// blocks mapped on their own, so they go back to the system when freed
// wherever they were taken. Call before any thread exists.
void use_bounded_heaps() noexcept;

}  // namespace vyn_sync::platform
