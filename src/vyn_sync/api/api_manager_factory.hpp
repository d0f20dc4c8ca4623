// Which cloud API client a set of credentials gives: the credential record
// the project manager compares to decide whether to rebuild its client, and
// the one function that builds the product's client from it.
//
// Thread-safety: ApiCredentials is a plain value; building is safe from any
// thread (each call makes a new client).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vyn_sync/api/api_manager.hpp"
#include "vyn_sync/logging/optional_logger.hpp"

namespace vyn_sync {

// The credentials and endpoint an API client is made with; equal records
// need no rebuild.
struct ApiCredentials {
  std::string username;
  std::string password;
  std::string auth_token;
  std::string api_url;

  bool operator==(const ApiCredentials&) const = default;
  // A client can be made: a user name, a password or token, and an API URL.
  bool complete() const { return !username.empty() && (!password.empty() || !auth_token.empty()) && !api_url.empty(); }
};

// Makes the client for complete credentials.
using ApiManagerFactory = std::function<std::shared_ptr<APIManager>(const ApiCredentials&, const OptionalLogger&)>;

// The product's client: a GraphQLManager. Without a token it logs in at once;
// a transport failure of that login is thrown.
std::shared_ptr<APIManager> build_api_manager(const ApiCredentials& credentials, const OptionalLogger& logger);

}  // namespace vyn_sync
