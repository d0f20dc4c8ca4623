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
// the freed pages inside them: after a large cycle on the sync thread the
// service stayed at 114 MB instead of its idle 30 MB. One heap for the whole
// process keeps return_free_memory effective; the service's threads mostly
// wait on the network, so sharing it costs them little. Call before any
// thread exists.
void use_one_heap() noexcept;

}  // namespace vyn_sync::platform
