// service/lock_events/: the lock event listener and the AppSync Events protocol it speaks.
//
// The lock event listener: keeps one subscription to the tenant's asset
// channel of the AppSync Events API on a thread of its own
// ("sync-client-lock-events"), passes each project lock or unlock event to a
// callback, and reconnects after any failure with a growing pause
// (1, 2, 4, 8, 16, then 30 seconds). It connects only while the context
// provider names an endpoint, an id token and a tenant id.
//
// Thread-safety: `start`, `stop`, `connected`, `request_reconnect` and
// `request_reconnect_if_context_changed` may be called from any thread. The
// provider runs on the listener thread and on the threads that call
// `request_reconnect_if_context_changed`; the callback runs on the listener
// thread. A failure of either is handled like a failed connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vyn_sync/backend/lock_event_context.hpp"
#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/service/lock_events/appsync_protocol.hpp"

namespace vyn_sync {

inline constexpr std::chrono::seconds CONTEXT_RETRY_SECONDS{5};
inline constexpr std::chrono::seconds LISTENER_JOIN_TIMEOUT_SECONDS{5};
inline constexpr std::chrono::seconds WEBSOCKET_CONNECT_TIMEOUT_SECONDS{10};
inline constexpr std::chrono::seconds RECONNECT_INITIAL_SECONDS{1};
inline constexpr std::chrono::seconds RECONNECT_MAX_SECONDS{30};
inline constexpr std::chrono::milliseconds SOCKET_POLL_INTERVAL_SECONDS{5000};

// The listener's waits; tests shorten them, the service keeps the defaults.
struct AppSyncListenerTimings {
  std::chrono::milliseconds context_retry = CONTEXT_RETRY_SECONDS;
  std::chrono::milliseconds join_timeout = LISTENER_JOIN_TIMEOUT_SECONDS;
  std::chrono::milliseconds connect_timeout = WEBSOCKET_CONNECT_TIMEOUT_SECONDS;
  std::chrono::milliseconds reconnect_initial = RECONNECT_INITIAL_SECONDS;
  std::chrono::milliseconds reconnect_max = RECONNECT_MAX_SECONDS;
  std::chrono::milliseconds socket_poll_interval = SOCKET_POLL_INTERVAL_SECONDS;
};

// Returns the current context, or nothing when there is none.
using LockEventContextProvider = std::function<std::optional<LockEventContext>()>;
// Receives one accepted lock event (the event object as received).
using LockEventCallback = std::function<void(const nlohmann::json& event)>;

class AppSyncLockEventListener {
 public:
  // Nothing starts until `start`.
  AppSyncLockEventListener(LockEventContextProvider context_provider, LockEventCallback lock_event_callback,
                           Logger logger = Logger(), AppSyncListenerTimings timings = {});
  // Stops the listener and waits for its thread to end (the stop closes its
  // connection; the owner's stop has called its cloud calls off).
  ~AppSyncLockEventListener();
  AppSyncLockEventListener(const AppSyncLockEventListener&) = delete;
  AppSyncLockEventListener& operator=(const AppSyncLockEventListener&) = delete;

  // True while the subscription is confirmed and its connection is open.
  bool connected() const;
  // Starts the listener thread unless it is running.
  void start();
  // Stops the listener: closes the connection at once and waits at most 5
  // seconds for the thread. True when the thread has ended.
  bool stop();
  // Asks the listener to stop and closes its connection (a connection
  // attempt too) without waiting.
  void request_stop();
  // Waits until the thread has ended or `deadline` passed; true when it ended.
  bool wait_stopped(std::chrono::steady_clock::time_point deadline);
  // True while the listener thread has not ended.
  bool running() const;
  // Closes the open connection, if any; the listener connects again after its pause.
  void request_reconnect();
  // Asks the provider for the context on the calling thread (its errors reach
  // the caller) and reconnects when the endpoint, id token or tenant id differ
  // from those of the open connection.
  void request_reconnect_if_context_changed();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vyn_sync
