/*
 * Keeps a map entry per key in use, guarded by one mutex; Hold acquires in its constructor and
 * releases in its destructor.
 */
#include "vyn_sync/util/keyed_mutex.hpp"

namespace vyn_sync {

KeyedMutex::Hold::Hold(KeyedMutex& owner, std::string key) : owner_(owner), key_(std::move(key)) {
  owner_.acquire(key_);
}

KeyedMutex::Hold::~Hold() { owner_.release(key_); }

void KeyedMutex::acquire(const std::string& key) {
  std::unique_lock lock(mutex_);
  Entry& entry = entries_[key];
  // Counting the waiter before sleeping keeps release from erasing the entry this reference points
  // to.
  ++entry.waiting;
  released_.wait(lock, [&entry] { return !entry.held; });
  --entry.waiting;
  entry.held = true;
}

void KeyedMutex::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    found->second.held = false;
    if (found->second.waiting == 0) entries_.erase(found);
  }
  // All keys share one condition variable, so waking a single thread could pick one waiting for
  // another key.
  released_.notify_all();
}

}  // namespace vyn_sync
