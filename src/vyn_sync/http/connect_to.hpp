// The connect-to override for tests and troubleshooting: the environment
// variable SYNC_CLIENT_CONNECT_TO holds entries in curl's --connect-to form
// "HOST:PORT:CONNECT_HOST:CONNECT_PORT", comma-separated. A connection to
// HOST:PORT then opens its TCP connection to CONNECT_HOST:CONNECT_PORT while
// TLS (server name, certificate check) and the HTTP Host header keep the
// original host. An empty HOST or PORT matches any; an empty CONNECT_HOST or
// CONNECT_PORT keeps the original. IPv6 addresses are written in brackets.
//
// libcurl clients hand `connect_to_entries_from_environment()` to
// CURLOPT_CONNECT_TO as they are; other clients apply the parsed rules with
// `connect_destination`.
// Thread-safety: pure functions; reading the environment is safe as long as
// nobody changes it concurrently.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyn_sync {

inline constexpr const char* CONNECT_TO_ENVIRONMENT_VARIABLE = "SYNC_CLIENT_CONNECT_TO";

struct HostPort {
  std::string host;  // without IPv6 brackets
  std::string port;  // decimal text

  bool operator==(const HostPort&) const = default;
};

struct ConnectToRule {
  std::string host;          // "" matches any host
  std::string port;          // "" matches any port
  std::string connect_host;  // "" keeps the original host
  std::string connect_port;  // "" keeps the original port

  bool operator==(const ConnectToRule&) const = default;
};

// Splits "host", "host:port" or "[v6 address]:port" into host (without
// brackets) and port; `default_port` when none is given.
HostPort parse_host_port(std::string_view authority, std::string_view default_port);

// The entries of a connect-to text: split at ",", trimmed, empty ones dropped.
std::vector<std::string> split_connect_to_entries(std::string_view text);

// Parses one entry; throws InvalidArgument("Invalid connect-to entry: <entry>")
// when it does not have four fields or a port is not a number from 1 to 65535.
ConnectToRule parse_connect_to_entry(std::string_view entry);

// Parses every entry of a connect-to text (throws as above).
std::vector<ConnectToRule> parse_connect_to(std::string_view text);

// Where to open the TCP connection for `target`: the first rule whose host
// (compared without regard to case) and port match decides; without a
// match, the target itself.
HostPort apply_connect_to(const std::vector<ConnectToRule>& rules, const HostPort& target);

// The entries of SYNC_CLIENT_CONNECT_TO; empty when it is unset or blank.
std::vector<std::string> connect_to_entries_from_environment();

// `apply_connect_to` with the rules of SYNC_CLIENT_CONNECT_TO (throws as
// `parse_connect_to_entry` for a malformed variable).
HostPort connect_destination(const HostPort& target);

}  // namespace vyn_sync
