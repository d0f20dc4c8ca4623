// A fixed set of worker threads that run submitted tasks and hand their
// results back in the order the tasks finish, not the order they were
// submitted. The submitting thread takes every result ready at a moment at
// once (so slow handling, such as a database write, serves many results in
// one go); whatever it does with them (database writes, counters) needs no
// lock.
//
// Destroying the pool waits for every submitted task to finish, also when the
// consumer stops early because it threw: work already handed over is never
// abandoned half-way.
//
// Thread-safety: `submit` and `take_completed` belong to one thread (the
// owner); tasks run on the workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "vyn_sync/platform/threads.hpp"

namespace vyn_sync {

template <class Result>
class CompletionPool {
 public:
  // Starts `workers` threads (at least 1), each named `thread_name`.
  CompletionPool(std::size_t workers, std::string thread_name) {
    if (workers == 0) workers = 1;
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      threads_.emplace_back([this, thread_name] {
        platform::set_current_thread_name(thread_name);
        _work();
      });
    }
  }
  ~CompletionPool() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    task_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  CompletionPool(const CompletionPool&) = delete;
  CompletionPool& operator=(const CompletionPool&) = delete;

  void submit(std::function<Result()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ++outstanding_;
    }
    task_ready_.notify_one();
  }

  // Tasks submitted whose result was not taken yet.
  std::size_t outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
  }

  // Every result ready now, in completion order, waiting for the first one
  // (until `deadline` when given); empty when the deadline passed first or
  // every submitted task's result was taken. A task's error is rethrown when
  // it is the first result; otherwise the results before it are returned and
  // it comes first next time.
  std::vector<Result> take_completed(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mutex_);
    std::vector<Result> ready;
    if (outstanding_ == 0) return ready;
    auto any_ready = [this] { return !results_.empty(); };
    if (!deadline) result_ready_.wait(lock, any_ready);
    else if (!result_ready_.wait_until(lock, *deadline, any_ready)) return ready;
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

  void _work() {
    while (auto task = _take_task()) {
      Outcome outcome = _run(*task);
      {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(outcome));
      }
      result_ready_.notify_one();
    }
  }

  // The next task, or std::nullopt once the pool closes with none left.
  std::optional<std::function<Result()>> _take_task() {
    std::unique_lock lock(mutex_);
    task_ready_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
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

  mutable std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable result_ready_;
  std::deque<std::function<Result()>> tasks_;
  std::deque<Outcome> results_;
  std::size_t outstanding_ = 0;  // submitted, result not yet taken
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vyn_sync
