/*
 * Collects facts about this process and its certificate sources in a JSON record and logs it.
 * log_tls_runtime_diagnostics takes the basic record, adds the session's setting and the error
 * where given, and lets the presence of an error decide the log level. The error can come from
 * tls_error_from_current_exception, which has to be called while an exception is being handled.
 */
#include "vyn_sync/http/tls_diagnostics.hpp"

#include <openssl/x509.h>

#include <filesystem>

#include "vyn_sync/build_settings.hpp"
#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/platform/executable_path.hpp"
#include "vyn_sync/platform/process_ids.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {

namespace {
// The error_code overload makes a missing or unreachable path answer false instead of throwing, so
// diagnostics do not fail on it.
bool is_regular_file(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

// The package installs the programs in the install rules' folder and nothing
// else puts them there, so running from it is what "packaged" means here.
bool runs_installed(const std::filesystem::path& executable, const std::filesystem::path& installed_bin_dir) {
  // An unknown path on either side means not installed. The comparison is purely textual:
  // "/usr/./bin" equals "/usr/bin", but symbolic links are not resolved and a trailing slash in
  // the configured folder would make it differ.
  return !executable.empty() && !installed_bin_dir.empty() &&
         executable.parent_path().lexically_normal() == installed_bin_dir.lexically_normal();
}
}  // namespace

std::string extra_ca_bundle_path() { return platform::get_env("SSL_CERT_FILE").value_or(""); }

TlsError tls_error_from_current_exception() {
  auto details = describe_current_exception();
  // Splits at the first ": " only, so "A: open: denied" gives type "A" and message "open: denied".
  // Text without the separator becomes the type, with an empty message.
  auto colon = details.find(": ");
  if (colon == std::string::npos) return {details, ""};
  return {details.substr(0, colon), details.substr(colon + 2)};
}

nlohmann::json collect_tls_runtime_diagnostics() {
  // The program ships no CA bundle of its own: verification always uses the
  // operating system's store (OpenSSL's default verify paths).
  const std::string ca_bundle_path;
  nlohmann::json record;
  record["pid"] = platform::current_process_id();
  record["parent_pid"] = platform::parent_process_id();
  record["packaged"] = runs_installed(platform::current_executable_path(), build_settings::INSTALLED_BIN_DIR);
  record["bundle_dir"] = "";
  record["bundle_dir_exists"] = false;
  record["ca_bundle_path"] = ca_bundle_path;
  record["ca_bundle_exists"] = is_regular_file(ca_bundle_path);
  record["ca_bundle_error"] = "";
  // These are the paths built into OpenSSL; a file named by SSL_CERT_FILE does not show up here.
  record["tls_context_provider"] = std::string("system trust store (OpenSSL default paths: ") +
                                   X509_get_default_cert_file() + ", " + X509_get_default_cert_dir() + ")";
  record["system_trust_store_in_use"] = true;
  return record;
}

void log_tls_runtime_diagnostics(const Logger* logger, const std::string& event_name,
                                 const std::optional<TlsError>& error,
                                 const std::optional<SessionVerify>& session_verify) {
  if (!logger) return;
  auto record = collect_tls_runtime_diagnostics();
  if (session_verify) {
    // The visitor keeps the JSON type of the value held: a boolean or a path string. Without a
    // setting the key is left out.
    std::visit([&record](const auto& value) { record["session_verify"] = value; }, *session_verify);
  }
  if (error) {
    record["error_type"] = error->type;
    record["error"] = error->message;
    logger->error("TLS runtime diagnostics [%s]: %s", event_name, json_text(record));
  } else {
    logger->info("TLS runtime diagnostics [%s]: %s", event_name, json_text(record));
  }
}

}  // namespace vyn_sync
