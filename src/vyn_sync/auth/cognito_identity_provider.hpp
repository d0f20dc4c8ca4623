// Our client of the Cognito user pool API ("cognito-idp"): the AWS JSON 1.1
// protocol over HTTPS, unsigned (the sign-in operations need no AWS
// credentials), region "eu-west-1". The endpoint is the regional AWS one
// unless AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER or AWS_ENDPOINT_URL name
// another (the AWS SDKs' convention; tests point it at the stand-in).
//
// Failures come in two kinds: CognitoServiceError when the service answered
// with an error, HttpTransportError when the request failed on this side
// (no connection, unreachable endpoint, time-out, TLS).
//
// Thread-safety: a client holds only its endpoint and time-outs and may be
// used from several threads; every call is one independent request.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "vyn_sync/http/curl_easy.hpp"

namespace vyn_sync {

inline constexpr const char* DEFAULT_REGION = "eu-west-1";

// An error answer of the service: "Error"."Code" and "Error"."Message" in
// the AWS SDKs' terms. `code` is empty when the answer named none.
class CognitoServiceError : public std::runtime_error {
 public:
  CognitoServiceError(std::string code, std::string message, long http_status);
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  long http_status() const { return http_status_; }

 private:
  std::string code_;
  std::string message_;
  long http_status_;
};

struct HttpResponse;

// Reads an error answer of the service: the code from "__type" (or the
// "x-amzn-ErrorType" header) without namespace or suffix, the message from
// "message"/"Message", else the HTTP status text.
CognitoServiceError cognito_service_error(const HttpResponse& response);

// The endpoint from the environment overrides, else the regional one.
std::string cognito_identity_provider_endpoint(const std::string& region = DEFAULT_REGION);

// The operations the sign-in needs. An interface so tests can stand in for
// the service without a network.
class CognitoIdentityProvider {
 public:
  virtual ~CognitoIdentityProvider() = default;
  // Sends one operation (e.g. "InitiateAuth") with its request object and
  // returns the answer object.
  virtual nlohmann::json call(const std::string& operation, const nlohmann::json& request) = 0;

  nlohmann::json initiate_auth(const nlohmann::json& request) { return call("InitiateAuth", request); }
  nlohmann::json respond_to_auth_challenge(const nlohmann::json& request) {
    return call("RespondToAuthChallenge", request);
  }
};

class CognitoIdentityProviderClient : public CognitoIdentityProvider {
 public:
  // Interactive sign-in: fail fast on an unreachable endpoint. No retries:
  // an auth session is single-use, so a blind retry would only fail again.
  static constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
  static constexpr std::chrono::seconds READ_TIMEOUT{30};

  explicit CognitoIdentityProviderClient(std::string endpoint = cognito_identity_provider_endpoint(),
                                         HttpTimeouts timeouts = {CONNECT_TIMEOUT, READ_TIMEOUT});

  const std::string& endpoint() const { return endpoint_; }

  // Throws CognitoServiceError, HttpTransportError, or
  // nlohmann::json::parse_error for a success answer that is not JSON.
  nlohmann::json call(const std::string& operation, const nlohmann::json& request) override;

 private:
  std::string endpoint_;
  HttpTimeouts timeouts_;
};

}  // namespace vyn_sync
