// The filter catalog of the project manager against a running stand-in, for
// bench/run_catalog_bench.sh: the fresh catalog (vendor and IDE options,
// project listing, group tree, each mapped, cleaned and cached, then built
// into the catalog front ends receive) and the cached catalog read back from
// the project database.
//
// Usage: bench_filter_catalog <api url> <user name> <password> <service home> [rounds]
// Prints {"fresh_seconds", "cached_seconds", "projects", "root_groups",
//         "cached_projects", "token", "requests"}: the best time of the
// rounds for each catalog, what the last fresh catalog held, what the cached
// one held, the bearer token and the three GraphQL requests (endpoint path
// and body) the fresh catalog sends, so the script can time the same HTTP
// exchange with curl.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/api/graphql/documents.hpp"
#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/service/core/filter_catalog.hpp"

using namespace vyn_sync;
using json = nlohmann::ordered_json;

namespace {

template <class Work>
double seconds_of(Work&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

json fresh_catalog(ProjectManager& manager) {
  auto options = manager.get_vendors_filters_list();
  auto projects = manager.get_all_projects_list();
  auto groups = manager.get_groups_list();
  return build_filter_catalog(options, projects, groups);
}

json graphql_request(const char* path, const std::string& document, json variables) {
  return {{"path", path}, {"body", {{"query", document}, {"variables", std::move(variables)}}}};
}

// The same three requests the fresh catalog sends, in its order.
json catalog_requests() {
  json page = {{"page", 1}, {"pageSize", GraphQLManager::DEFAULT_GROUP_PAGE_SIZE}};
  return json::array(
      {graphql_request(GraphQLManager::IDENTITY_GRAPHQL_PATH, graphql_documents::read_supported_vendor_ides(),
                       json::object()),
       graphql_request(GraphQLManager::ASSETS_GRAPHQL_PATH, graphql_documents::read_all_projects(), json::object()),
       graphql_request(GraphQLManager::ASSETS_GRAPHQL_PATH,
                       graphql_documents::read_all_resource_groups(GraphQLManager::GROUP_QUERY_DEPTH),
                       {{"pagination", page}, {"isRoot", true}})});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: bench_filter_catalog <api url> <user name> <password> <service home> [rounds]\n";
    return 2;
  }
  int rounds = argc > 5 ? std::max(1, std::stoi(argv[5])) : 3;
  ApiCredentials credentials{.username = argv[2], .password = argv[3], .auth_token = "", .api_url = argv[1]};
  ProjectManager manager(credentials, StorageConfig{}, std::nullopt, ServicePaths::from_base_dir(argv[4]));
  json fresh, cached;
  double best_fresh = 1e9, best_cached = 1e9;
  for (int round = 0; round < rounds; ++round) {
    best_fresh = std::min(best_fresh, seconds_of([&] { fresh = fresh_catalog(manager); }));
    best_cached = std::min(best_cached, seconds_of([&] { cached = manager.get_cached_filter_catalog(); }));
  }
  json result = {{"fresh_seconds", best_fresh},
                 {"cached_seconds", best_cached},
                 {"projects", fresh["project_filters"].size()},
                 {"root_groups", fresh["group_filters"].size()},
                 {"cached_projects", cached["project_filters"].size()},
                 {"token", manager.api_manager()->get_access_token()},
                 {"requests", catalog_requests()}};
  std::cout << result.dump() << "\n";
  return 0;
}
