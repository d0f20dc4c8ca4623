// The JSON forms of the settings on the control interface: the payload the
// service hands out (never a secret) and the input a client sends (which may
// carry passwords and the MFA fields into the service).
// Thread-safe: pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include "vyn_sync/config/settings.hpp"

namespace vyn_sync {

// "username", "auth_mode", "api_url", "storage_type", "local_path",
// "network_path", "network_domain", "network_username", "cloud_site",
// "cloud_library", "sync_interval", "bandwidth_limit_kib_per_second", in
// that order. No password, network password, MFA session or MFA code.
nlohmann::ordered_json settings_payload(const SyncSettings& settings);

// The record a client sends: the 16 keys "username", "password",
// "auth_mode", "api_url", "storage_type", "local_path", "network_path",
// "network_domain", "network_username", "network_password", "cloud_site",
// "cloud_library", "sync_interval", "bandwidth_limit_kib_per_second",
// "mfa_session", "mfa_code", in that order.
// Unlike the service's payload it carries the secrets, into the service.
nlohmann::ordered_json settings_request_payload(const SyncSettings& settings);

// Every key optional: text keys default to "" (not trimmed), "api_url" goes
// through resolve_sync_api_url (the default API URL when blank),
// "storage_type" is 0 for any false value, "sync_interval" is 30 when missing
// (0 stays 0), "bandwidth_limit_kib_per_second" is BANDWIDTH_LIMIT_UNCHANGED
// when missing and must not be negative. A body that is not an object, or a value that cannot be
// converted, is invalid input (InvalidArgument).
SyncSettings settings_from_payload(const nlohmann::json& body);

}  // namespace vyn_sync
