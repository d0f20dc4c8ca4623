// A fixed set of worker threads that run submitted tasks and hand their
// results back in the order the tasks finish, not the order they were
// submitted. The submitting thread takes every result ready at a moment at
// once (so slow handling, such as a database write, serves many results in
// one go); whatever it does with them (database writes, counters) needs no
// lock.
//
// Workers start as tasks arrive, up to the limit, so a pool given fewer
// tasks than workers never runs idle threads.
//
// Tasks not started yet are dropped when the stop token given at
// construction is triggered, by `drop_queued`, and by the destructor: a
// consumer that stops early (it threw, or the work was called off) waits
// only for the tasks already running, which are never abandoned half-way.
//
// Thread-safety: `submit` and `take_completed` belong to one thread (the
// owner); tasks run on the workers; `drop_queued` and the stop token may be
// used from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "vyn_sync/platform/threads.hpp"

namespace vyn_sync {

template <class Result>
class CompletionPool {
 public:
  // Runs at most `workers` tasks at once (at least 1), on threads named
  // `thread_name`.
  CompletionPool(std::size_t workers, std::string thread_name, std::stop_token stop = {})
      : max_workers_(std::max<std::size_t>(workers, 1)),
        thread_name_(std::move(thread_name)),
        stop_(stop),
        on_stop_(std::move(stop), DropQueued{this}) {}
  ~CompletionPool() {
    drop_queued();
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    task_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  CompletionPool(const CompletionPool&) = delete;
  CompletionPool& operator=(const CompletionPool&) = delete;

  // Does nothing once the stop token was triggered.
  void submit(std::function<Result()> task) {
    if (stop_.stop_requested()) return;
    bool start_worker = false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ++outstanding_;
      start_worker = tasks_.size() > idle_workers_ && threads_.size() < max_workers_;
    }
    if (start_worker) _start_worker();
    task_ready_.notify_one();
  }

  // Forgets the tasks not started yet; their results never come.
  void drop_queued() {
    {
      std::lock_guard lock(mutex_);
      outstanding_ -= tasks_.size();
      tasks_.clear();
    }
    result_ready_.notify_all();
  }

  // Tasks submitted whose result was not taken yet.
  std::size_t outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
  }

  // Every result ready now, in completion order, waiting until `wanted` are
  // ready or every outstanding task is (until `deadline` when given; then
  // whatever is ready); empty when nothing was ready by the deadline or
  // every submitted task's result was taken or dropped. Workers wake the
  // owner only when its wait is over, so waiting for many results costs one
  // wake-up, not one per result. A task's error is rethrown when it is the
  // first result; otherwise the results before it are returned and it comes
  // first next time.
  std::vector<Result> take_completed(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                                     std::size_t wanted = 1) {
    std::unique_lock lock(mutex_);
    std::vector<Result> ready;
    if (outstanding_ == 0) return ready;
    wanted_ = std::max<std::size_t>(wanted, 1);
    auto enough_ready = [this] { return _enough_ready(); };
    if (!deadline)
      result_ready_.wait(lock, enough_ready);
    else
      result_ready_.wait_until(lock, *deadline, enough_ready);
    wanted_ = 1;
    if (results_.empty()) return ready;
    if (auto* error = std::get_if<std::exception_ptr>(&results_.front())) {
      auto failure = *error;
      results_.pop_front();
      --outstanding_;
      std::rethrow_exception(failure);
    }
    while (!results_.empty() && std::holds_alternative<Result>(results_.front())) {
      ready.push_back(std::get<Result>(std::move(results_.front())));
      results_.pop_front();
      --outstanding_;
    }
    return ready;
  }

 private:
  using Outcome = std::variant<Result, std::exception_ptr>;

  struct DropQueued {
    CompletionPool* pool;
    void operator()() const { pool->drop_queued(); }
  };

  // Called by the owner only, so `threads_` needs no lock.
  void _start_worker() {
    threads_.emplace_back([this] {
      platform::set_current_thread_name(thread_name_);
      _work();
    });
  }

  void _work() {
    while (auto task = _take_task()) {
      Outcome outcome = _run(*task);
      bool wake_owner = false;
      {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(outcome));
        wake_owner = _enough_ready();
      }
      if (wake_owner) result_ready_.notify_one();
    }
  }

  // Whether the owner's wait is over (called with the lock held).
  bool _enough_ready() const { return results_.size() >= std::min(wanted_, outstanding_); }

  // The next task, or std::nullopt once the pool closes with none left.
  std::optional<std::function<Result()>> _take_task() {
    std::unique_lock lock(mutex_);
    ++idle_workers_;
    task_ready_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
    --idle_workers_;
    if (tasks_.empty()) return std::nullopt;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }

  static Outcome _run(std::function<Result()>& task) {
    try {
      return Outcome(std::in_place_index<0>, task());
    } catch (...) {
      return Outcome(std::in_place_index<1>, std::current_exception());
    }
  }

  const std::size_t max_workers_;
  const std::string thread_name_;
  mutable std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable result_ready_;
  std::deque<std::function<Result()>> tasks_;
  std::deque<Outcome> results_;
  std::size_t outstanding_ = 0;   // submitted, result not yet taken nor dropped
  std::size_t idle_workers_ = 0;  // waiting for a task
  std::size_t wanted_ = 1;        // results the owner waits for
  bool closing_ = false;
  std::vector<std::thread> threads_;
  std::stop_token stop_;
  // Last, so it is gone (and no drop runs) before the rest is destroyed.
  std::stop_callback<DropQueued> on_stop_;
};

}  // namespace vyn_sync
