// auth/: sign-in against Cognito — deployments, token refresh, SRP password login, JWT reading.
//
// The known Cognito deployments (API host -> user pool, app client and token
// endpoint), deployment selection from an API URL, and the OAuth2
// refresh-token grant at the deployment's token endpoint.
// Thread-safe: the tables are constant and every refresh is one independent
// request; all functions may be called from any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "vyn_sync/logging/logger.hpp"

namespace vyn_sync {

struct CognitoDeployment {
  std::string name;  // "test", "prod", "mox-prod", "mox-test"
  std::string api_host;
  std::string auth_host;
  std::string user_pool_id;
  std::string app_client_id;  // used without a client secret

  std::string token_endpoint() const { return "https://" + auth_host + "/oauth2/token"; }
};

// Every failure of deployment selection and token refresh detected here.
// Network failures are not converted into it.
class TokenRefreshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int DEFAULT_TIMEOUT_SECONDS = 30;

using CognitoDeploymentTable = std::map<std::string, CognitoDeployment>;

// Standard and brand edition tables, keyed by lower-case API host; built
// from the deployment settings of the build.
extern const CognitoDeploymentTable DEPLOYMENTS_BY_API_HOST;
extern const CognitoDeploymentTable MOX_DEPLOYMENTS_BY_API_HOST;

// The authority of the URL in lower case (an explicit port stays in it).
// Throws TokenRefreshError for text without scheme or authority.
std::string api_host_from_url(const std::string& api_url);

// The brand edition's entry when this is the brand edition and it has one,
// else the standard entry; TokenRefreshError when neither table knows the host.
CognitoDeployment deployment_from_api_url(const std::string& api_url);

std::string app_client_id_from_api_url(const std::string& api_url);
std::string user_pool_id_from_api_url(const std::string& api_url);
std::string token_endpoint_from_api_url(const std::string& api_url);

// Whether `token` is a well-formed JWT whose claims name this user pool as
// issuer ("iss" ending in "/<pool id>"), the app client as audience, and an
// expiry ("exp" a number). The signature is not checked: this guards what is
// kept, not access.
bool is_pool_id_token(const std::string& token, const std::string& user_pool_id, const std::string& app_client_id);

// The refresh-token grant. `app_client_id` empty: the deployment's client.
// Returns the endpoint's JSON answer (always with a non-empty "id_token").
// Throws TokenRefreshError for the failures it detects (refused grant,
// answer without ID token or with one that fails is_pool_id_token), HttpTransportError when the request failed on
// this side, and nlohmann::json::parse_error for an answer that is not JSON.
// Logs only token diagnostics, never a token.
nlohmann::json refresh_tokens(const std::string& api_url, const std::string& refresh_token,
                              const std::string& app_client_id = "", int timeout_seconds = DEFAULT_TIMEOUT_SECONDS,
                              const Logger& logger = Logger());

}  // namespace vyn_sync
