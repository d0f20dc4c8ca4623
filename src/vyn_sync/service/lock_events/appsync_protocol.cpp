/*
 * Derives the connection hosts from an AppSync Events endpoint, builds the texts a session sends
 * and reads what comes back. The HTTP host from appsync_hosts goes into the authorisation map,
 * which both the handshake subprotocol and the subscribe message take. Reading differs in
 * strictness: a connection timeout that is not a whole number throws, while an unsuitable event
 * just yields nothing. No state is kept between calls, so the order of a session is up to the
 * caller.
 */
#include "vyn_sync/service/lock_events/appsync_protocol.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <stdexcept>

#include "vyn_sync/util/base64.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/json_text.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/whole_numbers.hpp"

namespace vyn_sync {

namespace {

// The dots on both sides demand a whole host label, so "x.appsync-realtime-api.r.d" does not
// match.
constexpr std::string_view API_HOST_MARK = ".appsync-api.";
constexpr std::string_view API_HOST_PART = "appsync-api";
constexpr std::string_view REALTIME_HOST_PART = "appsync-realtime-api";

// A part the URL lacks, such as a port, makes curl_url_get fail and gives ""; with flags 0 no
// default port is filled in. The returned text is curl's allocation, hence the copy before
// curl_free.
std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return "";
  std::string text = value;
  curl_free(value);
  return text;
}

// Host and port (if given) of an absolute URL; "" when it does not parse.
std::string url_host_with_port(const std::string& url_text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "";
  }
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT);
  return port.empty() ? host : host + ":" + port;
}

// Text without a scheme skips the curl parser and is cut at its first slash, or kept whole if it
// has none: "x.appsync-api.r.d/event" gives "x.appsync-api.r.d".
std::string http_host_of(const std::string& endpoint) {
  static const std::regex scheme_prefix("^([A-Za-z][A-Za-z0-9+.-]*)://");
  std::smatch scheme;
  if (!std::regex_search(endpoint, scheme, scheme_prefix)) return endpoint.substr(0, endpoint.find('/'));
  if (!iequals(scheme[1].str(), "https")) throw std::runtime_error("AppSync Events endpoint must use HTTPS");
  return url_host_with_port(endpoint);
}

// A value as text the way the event filter reads it: strings as they are,
// absent and empty values as "", other scalars in their JSON form.
std::string field_text(const nlohmann::json& event, const char* key) {
  auto it = event.find(key);
  // A boolean false counts as empty, but the number 0 does not: it reaches the last dump and
  // becomes "0".
  if (it == event.end() || it->is_null() || (it->is_boolean() && !it->get<bool>())) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_structured()) return it->empty() ? "" : it->dump();
  return it->dump();
}

std::optional<nlohmann::json> decoded_event(const nlohmann::json& message) {
  auto it = message.find("event");
  if (it == message.end()) return std::nullopt;
  nlohmann::json event = *it;
  if (event.is_string()) event = parse_json_or_discarded(event.get<std::string>());
  if (!event.is_object()) return std::nullopt;
  return event;
}

bool is_lock_operation(const std::string& operation) {
  return std::any_of(LOCK_OPERATIONS.begin(), LOCK_OPERATIONS.end(),
                     [&](std::string_view lock_operation) { return iequals(operation, lock_operation); });
}

long long whole_number(const nlohmann::json& value) {
  auto number = json_whole_number(value);
  if (!number) {
    auto text = value.is_string() ? trim(value.get<std::string>()) : value.dump();
    throw std::runtime_error("AppSync connectionTimeoutMs is not a whole number: " + text);
  }
  return *number;
}

}  // namespace

AppSyncHosts appsync_hosts(std::string_view endpoint) {
  const auto http_host = http_host_of(trim(endpoint));
  if (http_host.empty() || http_host.find(API_HOST_MARK) == std::string::npos) {
    throw std::runtime_error("AppSync Events endpoint is invalid");
  }
  auto realtime_host = http_host;
  // The check above ensures a match, since the mark contains this part. A port survives the
  // change: "x.appsync-api.r.d:8443" becomes "x.appsync-realtime-api.r.d:8443".
  realtime_host.replace(realtime_host.find(API_HOST_PART), API_HOST_PART.size(), REALTIME_HOST_PART);
  return {http_host, realtime_host, "wss://" + realtime_host + std::string(APPSYNC_REALTIME_PATH)};
}

nlohmann::ordered_json appsync_authorization(const std::string& http_host, const std::string& id_token) {
  // ordered_json keeps insertion order; plain nlohmann::json would sort "Authorization" before
  // "host".
  nlohmann::ordered_json authorization;
  authorization["host"] = http_host;
  authorization["Authorization"] = id_token;
  return authorization;
}

std::string appsync_auth_subprotocol(const nlohmann::ordered_json& authorization) {
  // Indent -1 gives one line without spaces, true escapes non-ASCII characters, and the replace
  // handler substitutes invalid UTF-8 where the default would throw.
  const auto compact = authorization.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  return "header-" + base64url_encode(compact);
}

std::string assets_channel(const std::string& tenant_id) {
  std::string channel(ASSETS_CHANNEL_TEMPLATE);
  const std::string_view placeholder = "{tenant_id}";
  // Relies on the template containing the placeholder: otherwise find returns npos and replace
  // throws std::out_of_range.
  return channel.replace(channel.find(placeholder), placeholder.size(), tenant_id);
}

std::string connection_init_message() { return json_text(nlohmann::ordered_json{{"type", "connection_init"}}); }

std::string subscribe_message(const std::string& subscription_id, const std::string& channel,
                              const nlohmann::ordered_json& authorization) {
  nlohmann::ordered_json message;
  message["type"] = "subscribe";
  message["id"] = subscription_id;
  message["channel"] = channel;
  message["authorization"] = authorization;
  return json_text(message);
}

std::string unsubscribe_message(const std::string& subscription_id) {
  nlohmann::ordered_json message;
  message["type"] = "unsubscribe";
  message["id"] = subscription_id;
  return json_text(message);
}

std::string message_type(const nlohmann::json& message) {
  auto it = message.find("type");
  return it != message.end() && it->is_string() ? it->get<std::string>() : "";
}

double keep_alive_timeout_seconds(const nlohmann::json& ack) {
  long long timeout_ms = DEFAULT_KEEP_ALIVE_TIMEOUT_MS;
  auto it = ack.find("connectionTimeoutMs");
  if (it != ack.end() && !it->is_null() && !(it->is_string() && it->get<std::string>().empty())) {
    // Zero leaves the default in place, so it means 300 seconds and not the 1 second minimum.
    if (auto named = whole_number(*it); named != 0) timeout_ms = named;
  }
  // Converting before dividing keeps fractions: 1500 ms gives 1.5. The limits turn 500 ms, or a
  // negative value, into 1 second and 7200000 ms into 3600.
  return std::clamp(static_cast<double>(timeout_ms) / 1000.0, 1.0, MAX_KEEP_ALIVE_TIMEOUT_MS / 1000.0);
}

std::string setup_close_error(std::optional<std::uint16_t> code, const std::string& reason) {
  return "AppSync closed during connection setup: code=" + std::to_string(code.value_or(MISSING_CLOSE_STATUS_CODE)) +
         " reason=" + (reason.empty() ? "not provided" : reason);
}

std::optional<nlohmann::json> project_lock_event(const nlohmann::json& message) {
  // The object check comes first, so arrays and scalars are turned away before any field is looked
  // up.
  if (!message.is_object() || message_type(message) != "data") return std::nullopt;
  auto event = decoded_event(message);
  if (!event) return std::nullopt;
  if (!iequals(field_text(*event, "asset_type"), PROJECT_ASSET_TYPE)) return std::nullopt;
  if (!is_lock_operation(field_text(*event, "operation_type"))) return std::nullopt;
  // Trimming is only for this test; the returned event keeps its asset_id unchanged.
  if (trim(field_text(*event, "asset_id")).empty()) return std::nullopt;
  return event;
}

}  // namespace vyn_sync
