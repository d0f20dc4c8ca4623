// The AppSync Events WebSocket protocol as the lock event listener speaks it:
// the endpoint and host derivation, the authorisation subprotocol, the texts
// of the messages it sends, the reading of the acknowledgement and the filter
// that turns a received message into a project lock event.
// Thread-safety: constants and pure functions only.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vyn_sync {

inline constexpr std::array<std::string_view, 2> LOCK_OPERATIONS{"ASSET_LOCKED", "ASSET_UNLOCKED"};
inline constexpr std::string_view PROJECT_ASSET_TYPE = "PROJECT";
inline constexpr std::string_view APPSYNC_EVENT_SUBPROTOCOL = "aws-appsync-event-ws";
inline constexpr std::string_view ASSETS_CHANNEL_TEMPLATE = "/default/{tenant_id}/assets";
inline constexpr long long DEFAULT_KEEP_ALIVE_TIMEOUT_MS = 300000;
// The longest keep-alive timeout a peer may name (an hour): a silent
// connection must be noticed, and the wait must stay a number of milliseconds.
inline constexpr long long MAX_KEEP_ALIVE_TIMEOUT_MS = 3600000;
inline constexpr int MISSING_CLOSE_STATUS_CODE = 1005;
inline constexpr std::string_view APPSYNC_REALTIME_PATH = "/event/realtime";

// Where the listener connects for an AppSync Events endpoint.
struct AppSyncHosts {
  std::string http_host;      // host (and port, if given) of the endpoint
  std::string realtime_host;  // the same with "appsync-api" made "appsync-realtime-api"
  std::string url;            // "wss://" + realtime host + APPSYNC_REALTIME_PATH
};

// Derives the hosts from an endpoint such as "https://x.appsync-api.<region>.<domain>/event"
// (or the same without scheme). The endpoint's path is not used.
// Throws std::runtime_error "AppSync Events endpoint must use HTTPS" for another
// scheme and "AppSync Events endpoint is invalid" when the host is empty or
// is not an AppSync API host (does not contain ".appsync-api.").
AppSyncHosts appsync_hosts(std::string_view endpoint);

// The authorisation map {"host": HTTP host, "Authorization": id token}, in that order.
nlohmann::ordered_json appsync_authorization(const std::string& http_host, const std::string& id_token);

// The handshake subprotocol carrying the authorisation: "header-" followed by
// the map as compact JSON, base64url-encoded without padding.
std::string appsync_auth_subprotocol(const nlohmann::ordered_json& authorization);

// "/default/{tenant_id}/assets" for a tenant.
std::string assets_channel(const std::string& tenant_id);

// The texts sent to the server (ordinary JSON spacing, keys in protocol order).
std::string connection_init_message();
std::string subscribe_message(const std::string& subscription_id, const std::string& channel,
                              const nlohmann::ordered_json& authorization);
std::string unsubscribe_message(const std::string& subscription_id);

// The message's "type" when it is text, else "".
std::string message_type(const nlohmann::json& message);

// The keep-alive timeout named by a "connection_ack": "connectionTimeoutMs" /
// 1000 between 1 second and MAX_KEEP_ALIVE_TIMEOUT_MS, where an absent, 0 or
// empty value means 300000 ms. Throws std::runtime_error when the value is not a whole number.
double keep_alive_timeout_seconds(const nlohmann::json& ack);

// The failure text for a close frame received before the subscription was
// acknowledged. A frame without a status code reports code 1005; an empty
// reason reads "not provided".
std::string setup_close_error(std::optional<std::uint16_t> code, const std::string& reason);

// The accepted event of one received message, or nothing: the message must
// be of type "data" and its "event" (an object, or a text holding one) must be
// a project lock or unlock event (type and operation compared without regard
// to case) with a non-blank "asset_id". The event is returned whole.
std::optional<nlohmann::json> project_lock_event(const nlohmann::json& message);

}  // namespace vyn_sync
