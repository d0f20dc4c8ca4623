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
  // The longest a wait_for waits: the library adds the time-out to the
  // clock in nanoseconds, which overflows for waits of centuries, and an
  // overflowed wait returns at once.
  static constexpr std::chrono::milliseconds LONGEST_WAIT = std::chrono::hours(24 * 365 * 10);

  // Returns true when the flag is set, false when the time-out (at most
  // LONGEST_WAIT) passed first.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    using Milliseconds = std::chrono::duration<double, std::milli>;
    auto bounded = Milliseconds(timeout) < Milliseconds(LONGEST_WAIT)
                       ? std::chrono::ceil<std::chrono::milliseconds>(timeout)
                       : LONGEST_WAIT;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bounded, [this] { return flag_; });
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
