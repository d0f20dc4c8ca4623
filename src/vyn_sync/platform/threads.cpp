/*
 * Names the calling thread on Linux, cut to 15 bytes because pthread_setname_np refuses longer
 * names; elsewhere does nothing.
 */
#include "vyn_sync/platform/threads.hpp"

#ifdef __linux__
#include <pthread.h>
#endif

namespace vyn_sync::platform {

void set_current_thread_name(const std::string& name) noexcept {
#ifdef __linux__
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
  (void)name;
#endif
}

}  // namespace vyn_sync::platform
