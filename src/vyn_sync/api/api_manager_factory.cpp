/*
 * Turns a credential record and an optional logger into a shared GraphQLManager, passing an empty
 * token on as an absent one and a copy of the logger only when one is set.
 */
#include "vyn_sync/api/api_manager_factory.hpp"

#include "vyn_sync/api/graphql/graphql_api_manager.hpp"

namespace vyn_sync {

std::shared_ptr<APIManager> build_api_manager(const ApiCredentials& credentials, const OptionalLogger& logger) {
  std::optional<std::string> token;
  if (!credentials.auth_token.empty()) token = credentials.auth_token;
  std::optional<Logger> manager_logger;
  if (logger.get()) manager_logger = *logger.get();
  return std::make_shared<GraphQLManager>(credentials.username, credentials.password, token, credentials.api_url,
                                          manager_logger);
}

}  // namespace vyn_sync
