// The idle objects of a pool that lends one object per use (connections,
// transfer handles): the most recently returned is lent first, since its
// connections are likeliest still open, and at most a fixed number wait;
// more are dropped on return.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vyn_sync {

template <class T>
class IdlePool {
 public:
  explicit IdlePool(std::size_t max_idle) : max_idle_(max_idle) {}

  // The most recently returned object, or nullptr when none waits.
  std::unique_ptr<T> take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return nullptr;
    auto object = std::move(idle_.back());
    idle_.pop_back();
    return object;
  }

  // Keeps the object for the next `take`, or drops it (after the lock is
  // released) when enough wait already.
  void give_back(std::unique_ptr<T> object) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) idle_.push_back(std::move(object));
  }

 private:
  const std::size_t max_idle_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace vyn_sync
