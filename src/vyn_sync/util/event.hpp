// A settable flag threads can wait on, with an optional time-out.
// Thread-safe: any thread may set, clear, test or wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vyn_sync {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() {
    {
      std::lock_guard lock(mutex_);
      flag_ = true;
    }
    changed_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    flag_ = false;
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return flag_;
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return flag_; });
  }
  // Returns true when the flag is set, false when the time-out passed first.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return flag_; });
  }
  template <class Clock, class Duration>
  bool wait_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return flag_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool flag_ = false;
};

}  // namespace vyn_sync
