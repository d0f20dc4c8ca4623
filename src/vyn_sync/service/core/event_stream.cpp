/*
 * Keeps recent events in a ring and answers readers that wait for the next one. A publish, the
 * timer and close each take waiters out of the map under the mutex and call them after releasing
 * it. Whoever removes a waiter answers it, so a callback fires once even when an event and a
 * time-out coincide. Each callback gets a fresh read of the ring from its own id.
 */
#include "vyn_sync/service/core/event_stream.hpp"

#include "vyn_sync/platform/threads.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

// The date takes 10 characters, the "T" 1 and the time with milliseconds 12.
constexpr std::size_t MILLISECOND_TIME_LENGTH = 23;  // "YYYY-MM-DDTHH:MM:SS.mmm"

nlohmann::ordered_json event_json(const StreamEvent& event) {
  return {{"id", event.id}, {"time", event.time}, {"type", event.type}, {"data", event.data}};
}

}  // namespace

std::string event_time_text(std::chrono::system_clock::time_point time) {
  return utc_iso_text(time).substr(0, MILLISECOND_TIME_LENGTH) + "Z";
}

nlohmann::ordered_json event_batch_json(const EventBatch& batch) {
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (const auto& event : batch.events) events.push_back(event_json(event));
  return {{"events", std::move(events)}, {"last_id", batch.last_id}, {"behind", batch.behind}};
}

// A capacity of 0 becomes 1, otherwise publish would drop the event it had just added.
EventStream::EventStream(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), timer_([this] { _run_timer(); }) {}

// The flag is set under the lock so the timer cannot miss it between its check and its wait. The
// join runs without the lock, which the timer needs in order to leave its loop; only then are the
// remaining waiters answered.
EventStream::~EventStream() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  timer_wake_.notify_all();
  timer_.join();
  close();
}

std::int64_t EventStream::publish(const std::string& type, nlohmann::ordered_json data) {
  StreamEvent event{
      .id = 0, .time = event_time_text(std::chrono::system_clock::now()), .type = type, .data = std::move(data)};
  Waiters woken;
  std::int64_t id;
  {
    std::lock_guard lock(mutex_);
    // Numbering and appending share one lock, so the ids in the ring are consecutive;
    // _read_after_locked computes positions from that.
    event.id = id = ++last_id_;
    ring_.push_back(std::move(event));
    if (ring_.size() > capacity_) ring_.pop_front();
    // Every waiter is taken, because one is stored only when its id equals the last id, so any new
    // event concerns it.
    woken.swap(waiters_);
  }
  _answer(std::move(woken));
  return id;
}

EventBatch EventStream::read_after(std::int64_t since) const {
  std::lock_guard lock(mutex_);
  return _read_after_locked(since);
}

EventBatch EventStream::_read_after_locked(std::int64_t since) const {
  EventBatch batch{.events = {}, .last_id = last_id_, .behind = false};
  // The ring holds ids last_id_ - size + 1 .. last_id_; `since` may be the
  // one just before the oldest and still miss nothing.
  std::int64_t oldest_kept = last_id_ - static_cast<std::int64_t>(ring_.size()) + 1;
  // With last id 10 and 4 events kept, the oldest is 7: 6 still gets 7 to 10, while 5 has missed
  // event 6 and is behind.
  if (since > last_id_ || since < 0 || since + 1 < oldest_kept) {
    batch.behind = true;
    return batch;
  }
  // In the same example, 8 starts at offset 2 and gets 9 and 10; 10 starts at the end and gets
  // nothing.
  for (auto event = ring_.begin() + static_cast<std::ptrdiff_t>(since + 1 - oldest_kept); event != ring_.end(); ++event)
    batch.events.push_back(*event);
  return batch;
}

void EventStream::wait_after(std::int64_t since, std::chrono::milliseconds timeout, Ready ready) {
  EventBatch batch;
  {
    std::lock_guard lock(mutex_);
    batch = _read_after_locked(since);
    // Reading and storing the waiter happen under one lock, so no event can slip in between and go
    // unnoticed.
    if (batch.events.empty() && !batch.behind && !closed_ && timeout.count() > 0) {
      // The timer is woken only for a deadline sooner than the one it sleeps towards; it finds
      // later ones by itself.
      bool earliest = waiters_.empty() || std::chrono::steady_clock::now() + timeout < waiters_.begin()->first;
      waiters_.emplace(std::chrono::steady_clock::now() + timeout, Waiter{since, std::move(ready)});
      if (earliest) timer_wake_.notify_all();
      return;
    }
  }
  ready(std::move(batch));
}

void EventStream::close() {
  Waiters woken;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    woken.swap(waiters_);
  }
  _answer(std::move(woken));
}

void EventStream::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

std::int64_t EventStream::last_id() const {
  std::lock_guard lock(mutex_);
  return last_id_;
}

void EventStream::_answer(Waiters waiters) const {
  for (auto& [deadline, waiter] : waiters) waiter.ready(read_after(waiter.since));
}

void EventStream::_run_timer() {
  platform::set_current_thread_name("sync-client-events");
  std::unique_lock lock(mutex_);
  while (!ending_) {
    if (waiters_.empty()) {
      timer_wake_.wait(lock);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    // A copy: a publish may answer and free the waiter while this waits.
    const auto next_deadline = waiters_.begin()->first;
    if (next_deadline > now) {
      timer_wake_.wait_until(lock, next_deadline);
      continue;
    }
    Waiters due;
    // upper_bound also takes deadlines equal to now, so each pass that gets here removes at least
    // one waiter.
    auto first_pending = waiters_.upper_bound(now);
    due.insert(std::make_move_iterator(waiters_.begin()), std::make_move_iterator(first_pending));
    waiters_.erase(waiters_.begin(), first_pending);
    // _answer locks the mutex again through read_after, which would deadlock if it were still held
    // here.
    lock.unlock();
    _answer(std::move(due));
    lock.lock();
  }
}

}  // namespace vyn_sync
