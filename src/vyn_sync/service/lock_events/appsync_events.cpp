/*
 * Keeps an AppSync WebSocket subscription alive on a worker thread and hands project lock events
 * to a callback. _run asks for a context and gives it to _listen, which connects, waits for the
 * acknowledgement, subscribes and receives until a stop or an exception; after an exception _run
 * pauses and tries again. The public methods steer the thread from outside by setting _stop_event
 * or closing the recorded socket. The listener and its thread share one State, in which the thread
 * handle and the connection have a mutex each.
 */
#include "vyn_sync/service/lock_events/appsync_events.hpp"

#include <mutex>
#include <thread>
#include <tuple>

#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/http/connect_to.hpp"
#include "vyn_sync/http/tls_websocket.hpp"
#include "vyn_sync/platform/threads.hpp"
#include "vyn_sync/util/event.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/json_text.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/uuid.hpp"

namespace vyn_sync {

namespace {

using Clock = std::chrono::steady_clock;
// (endpoint, id token, tenant id), each trimmed.
using ContextKey = std::tuple<std::string, std::string, std::string>;

// Sessions and change checks both use this trimmed form, so a difference in surrounding whitespace
// alone does not cause a reconnect.
ContextKey _context_key(const LockEventContext& context) {
  return {trim(context.endpoint), trim(context.id_token), trim(context.tenant_id)};
}

bool _context_ready(const LockEventContext& context) {
  const auto& [endpoint, id_token, tenant_id] = _context_key(context);
  return !endpoint.empty() && !id_token.empty() && !tenant_id.empty();
}

// The authorization travels as a WebSocket subprotocol, listed ahead of the event protocol; 443 is
// the fallback port.
WebSocketTarget websocket_target(const AppSyncHosts& hosts, const std::string& auth_subprotocol) {
  const auto host_port = parse_host_port(hosts.realtime_host, "443");
  return {host_port.host,
          host_port.port,
          std::string(APPSYNC_REALTIME_PATH),
          {auth_subprotocol, std::string(APPSYNC_EVENT_SUBPROTOCOL)}};
}

// A message of the cloud (parsed, and as received) as it may appear in a log
// line or in an error that reaches one: through the log sanitiser, like every
// GraphQL answer; as received when the sanitiser finds nothing to hide.
std::string loggable_message(const nlohmann::json& message, const std::string& text) {
  auto sanitised = GraphQLManager::_sanitize_graphql_value(message);
  return sanitised == message ? text : json_text(sanitised);
}

}  // namespace

// Held by shared_ptr both in the listener and in the thread's lambda, so it lives until the last
// of them lets go.
struct AppSyncLockEventListener::State {
  State(LockEventContextProvider provider, LockEventCallback callback, Logger log, AppSyncListenerTimings waits)
      : context_provider(std::move(provider)),
        lock_event_callback(std::move(callback)),
        logger(std::move(log)),
        timings(waits) {}

  // A missing provider and a provider without an answer both give an empty context, which
  // _context_ready turns down, so the thread waits instead of connecting.
  LockEventContext current_context() const {
    if (!context_provider) return {};
    return context_provider().value_or(LockEventContext{});
  }

  void _run();
  void _listen(const LockEventContext& context);
  double _wait_for_ack(TlsWebSocket& socket);
  void _receive_events(TlsWebSocket& socket, double keep_alive_timeout_s);
  void _handle_message(const nlohmann::json& message, const std::string& text, Clock::time_point& last_keep_alive);
  void _record_connection(std::shared_ptr<TlsWebSocket> socket, std::optional<ContextKey> key);
  void _close_socket(const std::shared_ptr<TlsWebSocket>& socket) const;

  const LockEventContextProvider context_provider;
  const LockEventCallback lock_event_callback;
  const Logger logger;
  const AppSyncListenerTimings timings;
  Event _stop_event;
  // Set by the subscribe_success message, not by the handshake, and cleared when the session ends.
  Event _connected_event;
  // Set while no thread is at work, including before the first start.
  Event thread_done;
  mutable std::mutex thread_lock;  // guards `thread`
  std::thread thread;
  mutable std::mutex _socket_lock;  // guards `_socket` and `_active_context_key`
  // Shared, so that another thread can copy the pointer under the lock and close the socket after
  // the session has let go of it.
  std::shared_ptr<TlsWebSocket> _socket;
  // Empty between sessions.
  std::optional<ContextKey> _active_context_key;
};

void AppSyncLockEventListener::State::_run() {
  platform::set_current_thread_name("sync-client-lock-events");
  auto pause = timings.reconnect_initial;
  while (!_stop_event.is_set()) {
    try {
      const auto context = current_context();
      if (!_context_ready(context)) {
        // Waiting on the event instead of sleeping lets a stop end the pause at once.
        _stop_event.wait_for(timings.context_retry);
        continue;
      }
      _listen(context);
      pause = timings.reconnect_initial;
    } catch (...) {
      _connected_event.clear();
      // After a stop, an exception is the expected effect of the closed socket and is not logged
      // as a failure.
      if (!_stop_event.is_set()) logger.exception("AppSync lock event connection failed");
      _stop_event.wait_for(pause);
      // Doubled after the wait, up to the maximum: with the defaults, 16 s would become 32 s and
      // is cut to 30 s.
      pause = std::min(pause * 2, timings.reconnect_max);
    }
  }
}

void AppSyncLockEventListener::State::_listen(const LockEventContext& context) {
  const auto key = _context_key(context);
  const auto& [endpoint, id_token, tenant_id] = key;
  const auto hosts = appsync_hosts(endpoint);
  const auto authorization = appsync_authorization(hosts.http_host, id_token);
  const auto target = websocket_target(hosts, appsync_auth_subprotocol(authorization));

  auto socket = std::make_shared<TlsWebSocket>(timings.connect_timeout);
  // Recorded before connecting, so that stop and reconnect requests also
  // cut a connection attempt short.
  _record_connection(socket, key);
  // Cleans up on every way out, exceptions included. It is declared after the socket, so it runs
  // while the socket still exists, and it withdraws the record before closing, so later reconnect
  // requests no longer find this socket.
  struct SessionEnd {
    State& state;
    TlsWebSocket& socket;
    ~SessionEnd() {
      state._connected_event.clear();
      state._record_connection(nullptr, std::nullopt);
      socket.close();
    }
  } session_end{*this, *socket};
  // A stop that came while the context provider ran found no socket to
  // close; once the socket is recorded, a later stop closes it.
  if (_stop_event.is_set()) return;

  const auto handshake = socket->connect(target);
  logger.info("AppSync WebSocket handshake completed: status=%s protocol_ok=%s", handshake.status,
              handshake.protocol == APPSYNC_EVENT_SUBPROTOCOL);
  socket->send_text(connection_init_message());
  const auto subscription_id = random_uuid4();
  const auto channel = assets_channel(tenant_id);
  // The subscription is sent only after the acknowledgement, which also brings the keep-alive
  // timeout for this session.
  const auto keep_alive_timeout_s = _wait_for_ack(*socket);
  socket->send_text(subscribe_message(subscription_id, channel, authorization));
  _receive_events(*socket, keep_alive_timeout_s);
  // _receive_events returns normally only after a stop, and request_stop closes the socket too, so
  // this message may well fail; that must not turn the stop into an error.
  try {
    socket->send_text(unsubscribe_message(subscription_id));
  } catch (...) {
    logger.debug("Failed to unsubscribe from AppSync lock events");
  }
}

// Returns the keep-alive timeout in seconds. connect_timeout limits the wait for each frame, not
// the whole exchange; frames that are not text, not JSON objects or of another type are passed
// over.
double AppSyncLockEventListener::State::_wait_for_ack(TlsWebSocket& socket) {
  while (!_stop_event.is_set()) {
    std::optional<WebSocketMessage> frame;
    try {
      frame = socket.receive(timings.connect_timeout);
    } catch (const WebSocketClosedByPeer& closed) {
      throw std::runtime_error(setup_close_error(closed.code, closed.reason));
    }
    if (!frame) throw std::runtime_error("AppSync connection acknowledgement timed out");
    if (!frame->text) continue;
    const auto message = parse_json_within(frame->payload);
    if (!message.is_object()) continue;
    const auto type = message_type(message);
    if (type == "connection_ack") return keep_alive_timeout_seconds(message);
    if (type == "error")
      throw std::runtime_error("AppSync connection rejected: " + loggable_message(message, frame->payload));
  }
  // Reached only by a stop; throwing keeps _listen from going on to subscribe.
  throw std::runtime_error("AppSync listener stopped");
}

void AppSyncLockEventListener::State::_receive_events(TlsWebSocket& socket, double keep_alive_timeout_s) {
  const std::chrono::duration<double> keep_alive_timeout(keep_alive_timeout_s);
  // Wakes at least once per poll interval to look at the stop event. With the default 5000 ms, a
  // timeout of 300 s gives waits of 5 s and one of 2.5 s gives 2500 ms; rounding up keeps a tiny
  // positive timeout from becoming a wait of zero.
  const auto wait =
      std::min(std::chrono::ceil<std::chrono::milliseconds>(keep_alive_timeout), timings.socket_poll_interval);
  // Counts from now, so the first keep-alive message has the full timeout to arrive.
  auto last_keep_alive = Clock::now();
  while (!_stop_event.is_set()) {
    const auto frame = socket.receive(wait);
    // The age of the last keep-alive is checked only when a wait passes without a frame; arriving
    // frames put the check off.
    if (!frame) {
      if (Clock::now() - last_keep_alive > keep_alive_timeout) {
        throw std::runtime_error("AppSync keep-alive timed out");
      }
      continue;
    }
    // A message that cannot be used is skipped and the session goes on, unlike an error message
    // from the cloud.
    const auto message = parse_json_or_discarded(frame->payload);
    if (message.is_discarded()) {
      logger.debug("Ignoring malformed AppSync message");
    } else if (!message.is_object()) {
      logger.debug("Ignoring non-object AppSync message: %s", loggable_message(message, frame->payload));
    } else {
      _handle_message(message, frame->payload, last_keep_alive);
    }
  }
}

// Only "ka" renews last_keep_alive, which belongs to _receive_events. Exceptions thrown here, the
// callback's included, end the session and lead to a reconnect. No frame is read while the
// callback runs.
void AppSyncLockEventListener::State::_handle_message(const nlohmann::json& message, const std::string& text,
                                                      Clock::time_point& last_keep_alive) {
  const auto type = message_type(message);
  if (type == "ka") {
    last_keep_alive = Clock::now();
  } else if (type == "subscribe_success") {
    _connected_event.set();
    logger.info("AppSync project lock subscription connected");
  } else if (type == "error" || type == "subscribe_error") {
    throw std::runtime_error("AppSync subscription failed: " + loggable_message(message, text));
  } else if (auto event = project_lock_event(message)) {
    if (lock_event_callback) lock_event_callback(*event);
  }
}

// Both fields change under one lock, so a reader cannot pair a socket with the key of another
// session.
void AppSyncLockEventListener::State::_record_connection(std::shared_ptr<TlsWebSocket> socket,
                                                         std::optional<ContextKey> key) {
  std::lock_guard lock(_socket_lock);
  _socket = std::move(socket);
  _active_context_key = std::move(key);
}

// Called without _socket_lock, on a copy of the pointer. A failed close is only logged, so a stop
// can still go on to wait for the thread.
void AppSyncLockEventListener::State::_close_socket(const std::shared_ptr<TlsWebSocket>& socket) const {
  if (!socket) return;
  try {
    socket->close_from_any_thread();
  } catch (...) {
    logger.debug("Failed to close AppSync socket during reconnect");
  }
}

AppSyncLockEventListener::AppSyncLockEventListener(LockEventContextProvider context_provider,
                                                   LockEventCallback lock_event_callback, Logger logger,
                                                   AppSyncListenerTimings timings)
    : state_(std::make_shared<State>(std::move(context_provider), std::move(lock_event_callback), std::move(logger),
                                     timings)) {
  // Lets stop and the destructor return without waiting if start was never called.
  state_->thread_done.set();  // no thread runs yet
}

// stop gives up after join_timeout, so a second wait without a limit follows it.
AppSyncLockEventListener::~AppSyncLockEventListener() {
  stop();
  // The thread calls the owner's provider and callback, which are about to
  // be freed: it must have ended before they are.
  state_->thread_done.wait();
  std::thread ended;
  {
    std::lock_guard lock(state_->thread_lock);
    ended = std::move(state_->thread);
  }
  if (ended.joinable()) ended.join();
}

// The event stays set from a close request until the session has unwound, so the socket is asked
// as well.
bool AppSyncLockEventListener::connected() const {
  if (!state_->_connected_event.is_set()) return false;
  std::lock_guard lock(state_->_socket_lock);
  return state_->_socket && !state_->_socket->close_requested();
}

// A thread still winding down after a stop counts as running, and the call then changes nothing;
// wait_stopped must return true first. A finished thread is joined, since assigning over a
// joinable std::thread ends the process.
void AppSyncLockEventListener::start() {
  std::lock_guard lock(state_->thread_lock);
  if (state_->thread.joinable()) {
    if (!state_->thread_done.is_set()) return;
    state_->thread.join();
  }
  state_->_stop_event.clear();
  // Cleared before the thread is created, so a wait right after start cannot see the old signal.
  state_->thread_done.clear();
  state_->thread = std::thread([state = state_] {
    state->_run();
    state->thread_done.set();
  });
}

bool AppSyncLockEventListener::stop() {
  request_stop();
  return wait_stopped(std::chrono::steady_clock::now() + state_->timings.join_timeout);
}

void AppSyncLockEventListener::request_stop() {
  // Set before the socket is closed: otherwise the thread could notice the close first, log a
  // failure and begin to reconnect.
  state_->_stop_event.set();
  request_reconnect();
}

bool AppSyncLockEventListener::wait_stopped(std::chrono::steady_clock::time_point deadline) {
  // Waited for without the lock, which `start` and `running` take.
  if (!state_->thread_done.wait_until(deadline)) return false;
  std::thread ended;
  {
    std::lock_guard lock(state_->thread_lock);
    // Moved out under the lock and joined outside it; of several waiting callers only one gets the
    // joinable thread.
    ended = std::move(state_->thread);
  }
  if (ended.joinable()) ended.join();  // it has returned from its work already
  return true;
}

// A finished thread stays joinable until it is joined, so thread_done is needed as well.
bool AppSyncLockEventListener::running() const {
  std::lock_guard lock(state_->thread_lock);
  return state_->thread.joinable() && !state_->thread_done.is_set();
}

void AppSyncLockEventListener::request_reconnect() {
  std::shared_ptr<TlsWebSocket> socket;
  {
    std::lock_guard lock(state_->_socket_lock);
    socket = state_->_socket;
  }
  state_->_close_socket(socket);
}

// The provider is asked before the lock is taken, so a slow one does not hold up
// _record_connection. Without an active key nothing is closed, as the next session asks for the
// context anyway; a context that has become blank differs from the active key and does close the
// connection.
void AppSyncLockEventListener::request_reconnect_if_context_changed() {
  const auto key = _context_key(state_->current_context());
  std::shared_ptr<TlsWebSocket> socket;
  {
    std::lock_guard lock(state_->_socket_lock);
    if (state_->_active_context_key && *state_->_active_context_key != key) socket = state_->_socket;
  }
  state_->_close_socket(socket);
}

}  // namespace vyn_sync
