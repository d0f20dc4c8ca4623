// How this process verifies TLS certificates, written to the log at start and
// when a request fails at the network or TLS level, so support can tell a
// missing trust store from a server problem. Holds no credentials.
// Thread-safe: may be called from any thread.
#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "vyn_sync/logging/logger.hpp"

namespace vyn_sync {

// The session's verification setting: true, or the path of a CA bundle.
using SessionVerify = std::variant<bool, std::string>;

struct TlsError {
  std::string type;
  std::string message;
};

// Turns the exception being handled into the type and message to log.
TlsError tls_error_from_current_exception();

nlohmann::json collect_tls_runtime_diagnostics();

// Logs "TLS runtime diagnostics [<event>]: <sorted JSON>", at error level when
// an error is given. Does nothing without a logger.
void log_tls_runtime_diagnostics(const Logger* logger, const std::string& event_name,
                                 const std::optional<TlsError>& error = std::nullopt,
                                 const std::optional<SessionVerify>& session_verify = std::nullopt);

// Where libcurl and OpenSSL find trusted certificates: the system store, plus
// an extra bundle named by SSL_CERT_FILE (test CAs). Empty means the default.
std::string extra_ca_bundle_path();

}  // namespace vyn_sync
