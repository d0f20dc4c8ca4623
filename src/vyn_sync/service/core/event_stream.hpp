// The service's event stream for front ends: numbered events (ids from 1,
// one more each), each with its UTC time, a type and a small map, kept in a
// bounded ring of the most recent ones. A front end reads the events after
// the last id it saw, or waits for the next one without holding a thread:
// it leaves a callback that fires once, when an event comes or its time-out
// passes. One timer thread serves every waiter.
//
// A reader whose id the ring no longer holds (it fell behind), or that is
// newer than the last id (the service restarted), is told it is behind and
// re-reads the status before it goes on from the last id.
//
// Thread-safety: every operation may be called from any thread. Callbacks
// run without the stream's lock held, on the publishing thread or the timer
// thread, and must not block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vyn_sync {

inline constexpr std::size_t DEFAULT_EVENT_RING_SIZE = 1000;

struct StreamEvent {
  std::int64_t id = 0;
  std::string time;  // UTC with milliseconds, e.g. "2026-12-19T23:10:00.123Z"
  std::string type;
  nlohmann::ordered_json data;
};

struct EventBatch {
  std::vector<StreamEvent> events;
  std::int64_t last_id = 0;
  bool behind = false;  // `since` is not in the ring: re-read the status, go on from last_id
};

// {"events": [...], "last_id", "behind"}: the answer of the events route.
nlohmann::ordered_json event_batch_json(const EventBatch& batch);

// UTC time with milliseconds and "Z".
std::string event_time_text(std::chrono::system_clock::time_point time);

class EventStream {
 public:
  using Ready = std::function<void(EventBatch)>;

  explicit EventStream(std::size_t capacity = DEFAULT_EVENT_RING_SIZE);
  // Answers every waiter, then ends the timer thread.
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Adds the event and answers the waiters; returns its id.
  std::int64_t publish(const std::string& type, nlohmann::ordered_json data = nlohmann::ordered_json::object());
  // The events after `since` that the ring keeps (behind: see above).
  EventBatch read_after(std::int64_t since) const;
  // Calls `ready` once with `read_after(since)`: at once when that has
  // events, is behind, or the stream is closed; else when the next event
  // comes, or with no events once `timeout` has passed or at `close`.
  void wait_after(std::int64_t since, std::chrono::milliseconds timeout, Ready ready);
  // Answers every waiter now; later waits answer at once until `reopen`.
  void close();
  void reopen();
  std::int64_t last_id() const;

 private:
  struct Waiter {
    std::int64_t since;
    Ready ready;
  };
  using Deadline = std::chrono::steady_clock::time_point;
  using Waiters = std::multimap<Deadline, Waiter>;

  EventBatch _read_after_locked(std::int64_t since) const;
  // Answers the waiters taken out of the map, without the lock.
  void _answer(Waiters waiters) const;
  void _run_timer();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable timer_wake_;
  std::deque<StreamEvent> ring_;
  std::int64_t last_id_ = 0;
  Waiters waiters_;
  bool closed_ = false;
  bool ending_ = false;
  // Last: started once the members above exist.
  std::thread timer_;
};

}  // namespace vyn_sync
