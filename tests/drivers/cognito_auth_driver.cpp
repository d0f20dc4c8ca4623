// Test driver for the end-to-end tests of sign-in and token refresh: reads
// one JSON request on standard input, calls the library, and writes the
// outcome as one JSON object on standard output. Secrets come in on stdin so
// they never show in a process list.
//
//   {"op": "login", "username", "password", "api_url", "mfa_code", "mfa_session"}
//   {"op": "refresh", "api_url", "refresh_token", "app_client_id", "timeout"}
//   {"op": "deployment", "api_url" (optional)}
// Optional "log_dir": a plain-text debug log there, for tests that read it.
//
// Outcome: {"ok": true, "result": ...} or {"ok": false, "error": {"type", "message", ...}}.
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/auth/cognito_password_login.hpp"
#include "vyn_sync/auth/cognito_tokens.hpp"
#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/http/http_transport_error.hpp"
#include "vyn_sync/logging/logger.hpp"

namespace {

using nlohmann::json;
using namespace vyn_sync;

std::string text(const json& request, const char* key) { return request.value(key, std::string()); }

json run_login(const json& request) {
  return login(text(request, "username"), text(request, "password"), text(request, "api_url"),
               text(request, "mfa_code"), text(request, "mfa_session"));
}

json run_refresh(const json& request) {
  return refresh_tokens(text(request, "api_url"), text(request, "refresh_token"), text(request, "app_client_id"),
                        request.value("timeout", DEFAULT_TIMEOUT_SECONDS));
}

// Without "api_url": the production deployment of this build.
json run_deployment(const json& request) {
  auto deployment = deployment_from_api_url(resolve_sync_api_url(text(request, "api_url")));
  return {{"name", deployment.name},
          {"api_host", deployment.api_host},
          {"auth_host", deployment.auth_host},
          {"user_pool_id", deployment.user_pool_id},
          {"app_client_id", deployment.app_client_id},
          {"token_endpoint", deployment.token_endpoint()}};
}

json run(const json& request) {
  auto op = text(request, "op");
  if (op == "login") return run_login(request);
  if (op == "refresh") return run_refresh(request);
  if (op == "deployment") return run_deployment(request);
  throw std::invalid_argument("unknown op " + op);
}

json failure(const char* type, const std::exception& error) { return {{"type", type}, {"message", error.what()}}; }

json outcome(const json& request) {
  try {
    return {{"ok", true}, {"result", run(request)}};
  } catch (const MfaRequired& error) {
    auto described = failure("MfaRequired", error);
    described.update({{"code", error.code}, {"detail", error.detail}, {"session", error.session}});
    return {{"ok", false}, {"error", described}};
  } catch (const NewPasswordRequired& error) {
    auto described = failure("NewPasswordRequired", error);
    described.update({{"code", error.code}, {"detail", error.detail}});
    return {{"ok", false}, {"error", described}};
  } catch (const CognitoPasswordLoginError& error) {
    auto described = failure("CognitoPasswordLoginError", error);
    described.update({{"code", error.code}, {"detail", error.detail}});
    return {{"ok", false}, {"error", described}};
  } catch (const TokenRefreshError& error) {
    return {{"ok", false}, {"error", failure("TokenRefreshError", error)}};
  } catch (const HttpTransportError& error) {
    return {{"ok", false}, {"error", failure("HttpTransportError", error)}};
  } catch (const std::exception& error) {
    return {{"ok", false}, {"error", failure("other", error)}};
  }
}

}  // namespace

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto request = json::parse(input);
  std::unique_ptr<LoggingManager> logging;
  if (auto log_dir = text(request, "log_dir"); !log_dir.empty()) {
    logging = std::make_unique<LoggingManager>("sync_client", log_dir, LogLevel::debug, 100, 5, /*encrypted=*/false);
  }
  auto result = outcome(request);
  if (logging) logging->close();
  std::cout << result.dump() << std::endl;
  return 0;
}
