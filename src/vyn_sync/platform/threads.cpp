#include "vyn_sync/platform/threads.hpp"

#ifdef __linux__
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vyn_sync::platform {

void set_current_thread_name(const std::string& name) noexcept {
#ifdef __linux__
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
  (void)name;
#endif
}

void make_current_thread_background() noexcept {
#ifdef __linux__
  // On Linux the nice value belongs to the thread, named by its id.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
#endif
}

}  // namespace vyn_sync::platform
