/*
 * Parses connect-to rules and uses them to pick the address a TCP connection really goes to. A
 * text is split into entries, each entry is read field by field into a rule, and the first rule
 * that fits the target replaces its host, its port or both. The environment variable is read anew
 * on each call, so nothing is cached or shared here. A malformed entry throws InvalidArgument as
 * soon as it is parsed.
 */
#include "vyn_sync/http/connect_to.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// Reads one field and the ":" after it (the last field runs to the end). A
// field starting with "[" is an IPv6 address that runs to the matching "]".
// nullopt when the text does not have that shape.
std::optional<std::string> take_field(std::string_view& rest, bool last) {
  // On success `rest` has moved past the field and its colon, ready for the next call.
  std::string field;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Brackets are dropped here, so rule hosts compare directly with the bracket-free HostPort
    // hosts.
    field = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  } else {
    auto end = last ? rest.size() : rest.find(':');
    if (end == std::string_view::npos) return std::nullopt;
    field = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // Text left over after the last field means too many fields, or characters after a closing
  // bracket.
  if (last) return rest.empty() ? std::optional(field) : std::nullopt;
  if (rest.empty() || rest.front() != ':') return std::nullopt;
  rest.remove_prefix(1);
  return field;
}

bool is_valid_port(const std::string& port) {
  if (port.empty()) return true;
  // Five digits at most keeps std::stoi from overflowing; the digit test keeps it from throwing or
  // accepting a sign.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int value = std::stoi(port);
  return value >= 1 && value <= 65535;
}

bool matches(const ConnectToRule& rule, const HostPort& target) {
  // Ports compare as text, so a rule for "0443" does not match the target port "443".
  return (rule.host.empty() || iequals(rule.host, target.host)) && (rule.port.empty() || rule.port == target.port);
}

}  // namespace

HostPort parse_host_port(std::string_view authority, std::string_view default_port) {
  std::string_view host = authority;
  std::string_view port = default_port;
  auto colon = authority.rfind(':');
  auto bracket = authority.rfind(']');
  // A colon before the last "]" belongs to the IPv6 address: "[::1]" keeps the default port, while
  // "[::1]:443" splits at its final colon.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

std::vector<std::string> split_connect_to_entries(std::string_view text) { return clean_list(split(text, ',')); }

ConnectToRule parse_connect_to_entry(std::string_view entry) {
  const std::string text = trim(entry);
  std::string_view rest = text;
  std::array<std::string, 4> fields;
  // "example.com:443::8443" yields "example.com", "443", "" and "8443": same host, but port 8443.
  for (size_t i = 0; i < fields.size(); ++i) {
    auto field = take_field(rest, i + 1 == fields.size());
    if (!field) throw InvalidArgument("Invalid connect-to entry: " + text);
    fields[i] = *field;
  }
  if (!is_valid_port(fields[1]) || !is_valid_port(fields[3])) {
    throw InvalidArgument("Invalid connect-to entry: " + text);
  }
  return {fields[0], fields[1], fields[2], fields[3]};
}

std::vector<ConnectToRule> parse_connect_to(std::string_view text) {
  std::vector<ConnectToRule> rules;
  for (const auto& entry : split_connect_to_entries(text)) rules.push_back(parse_connect_to_entry(entry));
  return rules;
}

HostPort apply_connect_to(const std::vector<ConnectToRule>& rules, const HostPort& target) {
  // Order matters: a rule with empty host and port matches everything and hides those after it.
  auto rule = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return matches(r, target); });
  if (rule == rules.end()) return target;
  // Host and port fall back to the target independently of each other.
  return {rule->connect_host.empty() ? target.host : rule->connect_host,
          rule->connect_port.empty() ? target.port : rule->connect_port};
}

std::vector<std::string> connect_to_entries_from_environment() {
  return split_connect_to_entries(platform::get_env(CONNECT_TO_ENVIRONMENT_VARIABLE).value_or(""));
}

HostPort connect_destination(const HostPort& target) {
  // Every entry is parsed before matching, so a malformed one throws even when an earlier rule
  // fits.
  return apply_connect_to(parse_connect_to(platform::get_env(CONNECT_TO_ENVIRONMENT_VARIABLE).value_or("")), target);
}

}  // namespace vyn_sync
