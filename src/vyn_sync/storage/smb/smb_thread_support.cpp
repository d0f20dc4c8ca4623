#include "vyn_sync/storage/smb/smb_thread_support.hpp"

// Windows: smb_context_windows.cpp.
#ifndef _WIN32

#include <pthread.h>

#include <mutex>

#include "vyn_sync/platform/shared_library.hpp"

namespace vyn_sync {

namespace {

using CreateMutex = int (*)(const char*, void**, const char*);
using DestroyMutex = void (*)(void*, const char*);
using LockMutex = int (*)(void*, int, const char*);
using CreateTls = int (*)(const char*, void**, const char*);
using DestroyTls = void (*)(void**, const char*);
using SetTls = int (*)(void*, const void*, const char*);
using GetTls = void* (*)(void*, const char*);

// The function table of Samba's utility library, in its order.
struct ThreadFunctions {
  CreateMutex create_mutex;
  DestroyMutex destroy_mutex;
  LockMutex lock_mutex;
  CreateTls create_tls;
  DestroyTls destroy_tls;
  SetTls set_tls;
  GetTls get_tls;
};

constexpr int LOCK = 1;

int create_mutex(const char*, void** lock, const char*) {
  *lock = new std::mutex;
  return 0;
}

void destroy_mutex(void* lock, const char*) { delete static_cast<std::mutex*>(lock); }

int lock_mutex(void* lock, int lock_type, const char*) {
  auto* mutex = static_cast<std::mutex*>(lock);
  if (lock_type == LOCK) {
    mutex->lock();
  } else {
    mutex->unlock();
  }
  return 0;
}

// The library asks again for a key it already has; a key is made once. The
// value is the library's own scratch stack, which it allocates in ways of its
// own, so nothing frees it when a thread ends: a thread that called the
// library keeps a few hundred bytes until the process ends.
int create_tls(const char*, void** key, const char*) {
  if (*key) return 0;
  auto* made = new pthread_key_t;
  if (pthread_key_create(made, nullptr) != 0) {
    delete made;
    return 1;
  }
  *key = made;
  return 0;
}

void destroy_tls(void** key, const char*) {
  if (!*key) return;
  auto* made = static_cast<pthread_key_t*>(*key);
  pthread_key_delete(*made);
  delete made;
  *key = nullptr;
}

// The library reads a key before it has made it; that reads as empty.
int set_tls(void* key, const void* value, const char*) {
  return key ? pthread_setspecific(*static_cast<pthread_key_t*>(key), value) : 1;
}

void* get_tls(void* key, const char*) { return key ? pthread_getspecific(*static_cast<pthread_key_t*>(key)) : nullptr; }

// Kept for the life of the process: the library holds on to the table.
const ThreadFunctions THREAD_FUNCTIONS{create_mutex, destroy_mutex, lock_mutex, create_tls,
                                       destroy_tls,  set_tls,       get_tls};

using ThreadImpl = void (*)(CreateMutex, DestroyMutex, LockMutex, CreateTls, DestroyTls, SetTls, GetTls);
using SetThreadFunctions = int (*)(const ThreadFunctions*);

bool install(void* library_handle) {
  if (auto impl = reinterpret_cast<ThreadImpl>(platform::find_library_symbol(library_handle, "smbc_thread_impl"))) {
    impl(create_mutex, destroy_mutex, lock_mutex, create_tls, destroy_tls, set_tls, get_tls);
    return true;
  }
  auto set =
      reinterpret_cast<SetThreadFunctions>(platform::find_library_symbol(library_handle, "smb_thread_set_functions"));
  return set && set(&THREAD_FUNCTIONS) == 0;
}

}  // namespace

bool install_smb_thread_support(void* library_handle) {
  // Installing again would replace locks the library may be holding.
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [&] { installed = install(library_handle); });
  return installed;
}

}  // namespace vyn_sync

#endif
