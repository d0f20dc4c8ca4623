// Test driver: builds a ProjectManager signed in to the cloud stand-in from a
// JSON script on standard input, runs the script's catalog views in order and
// prints their results, so end-to-end tests can check the fresh catalog
// against the real GraphQL API and the cached one with the cloud gone.
//
// Script: {"home": service home folder,
//          "manager": {"api_url", "username", "password"},
//          "views": ["fresh" | "cached" | "clear", ...]}
// "fresh" is the catalog front ends receive: options, projects and groups
// listed (and cached) by the manager, then built and cleaned; "cached" is
// the manager's cached catalog; "clear" forgets the cache (result null).
// Output: {"results": [one result per view]}
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/service/core/filter_catalog.hpp"

using namespace vyn_sync;
using json = nlohmann::ordered_json;

namespace {

json run_view(ProjectManager& manager, const std::string& view) {
  if (view == "fresh") {
    auto options = manager.get_vendors_filters_list();
    auto projects = manager.get_all_projects_list();
    return build_filter_catalog(options, projects, manager.get_groups_list());
  }
  if (view == "cached") return manager.get_cached_filter_catalog();
  if (view == "clear") {
    manager.clear_project_cache();
    return nullptr;
  }
  throw std::invalid_argument("unknown view: " + view);
}

}  // namespace

int main() {
  auto script = json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
  const auto& settings = script.at("manager");
  ApiCredentials credentials{.username = settings.at("username"),
                             .password = settings.at("password"),
                             .auth_token = "",
                             .api_url = settings.at("api_url")};
  ProjectManager manager(credentials, StorageConfig{}, std::nullopt,
                         ServicePaths::from_base_dir(script.at("home").get<std::string>()));
  json results = json::array();
  for (const auto& view : script.at("views")) results.push_back(run_view(manager, view.get<std::string>()));
  std::cout << json{{"results", results}}.dump() << "\n";
  return 0;
}
