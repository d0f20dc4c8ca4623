#include "vyn_sync/platform/threads.hpp"

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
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
  // The idle class runs only on a processor nothing else wants, and gives
  // way at once when another thread wakes up.
  sched_param idle{};
  (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
#endif
}

}  // namespace vyn_sync::platform
