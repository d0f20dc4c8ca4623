// One catalog sync cycle of the project manager over a manifest of projects
// and versions whose files a static web server serves, for
// bench/run_sync_bench.sh. Listings come from the manifest (so the cloud API
// is not what is measured); every download goes through the product's own
// download path (the GraphQL API manager's streamed download, the local
// storage and the project database).
//
// Usage: bench_sync_cycle <manifest.json> <service home> <storage folder> <log folder> [cycles]
// Several cycles run in one process one after the other, as the service runs
// its scheduled cycles.
// Manifest: {"projects": [{"id", "name", "updated_time", "versions": [{"id",
//            "version", "file_name", "file_size", "download_url",
//            "updated_time"}...]}...]}
// Prints {"wall_seconds", "saved_versions", "db_seconds", "project_seconds",
//         "next_wall_seconds", "next_saved_versions", "stored_bytes",
//         "peak_rss_kib"}: the first cycle's wall time, stored versions and the
// database and total times its per-project timing lines logged; the wall
// times and stored versions of the later cycles; the bytes of every stored
// version file at the end, and the process's peak memory.
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "vyn_sync/api/graphql_api_manager.hpp"
#include "vyn_sync/helpers/logger.hpp"
#include "vyn_sync/engine/project_manager.hpp"

using namespace vyn_sync;
using nlohmann::json;

namespace {

// Listings from the manifest; downloads through the product's client.
class ManifestApiManager : public APIManager {
 public:
  explicit ManifestApiManager(const json& manifest)
      : downloads_("bench", "", std::string("unused-token"), "http://127.0.0.1") {
    for (const auto& entry : manifest.at("projects")) {
      projects_.push_back({.id = entry.at("id"), .name = entry.at("name"), .ide = "", .ide_version = "",
                           .updated_time = entry.at("updated_time")});
      auto& versions = versions_[entry.at("id")];
      for (const auto& v : entry.at("versions")) {
        versions.push_back({.id = v.at("id"), .version = v.at("version"), .file_name = v.at("file_name"),
                            .file_size = v.at("file_size"), .download_url = v.at("download_url"),
                            .updated_time = v.at("updated_time")});
      }
    }
  }

  std::vector<ProjectData> get_all_projects(const std::optional<std::string>&) override { return projects_; }
  std::vector<ProjectVersion> get_all_versions(const std::string& project_id,
                                               const std::optional<std::string>&) override {
    return versions_[project_id];
  }
  std::unique_ptr<ByteChunkStream> download_stream(const APIRequestData& request) override {
    return downloads_.download_stream(request);
  }
  int download_idle_timeout_seconds() const override { return downloads_.download_idle_timeout_seconds(); }
  void set_download_idle_timeout_seconds(int seconds) override { downloads_.set_download_idle_timeout_seconds(seconds); }
  std::string last_error() const override { return downloads_.last_error(); }

  bool authenticate() override { return true; }
  std::vector<Group> get_all_groups(const std::optional<json>&, const std::optional<json>&) override { return {}; }
  std::vector<Group> get_all_resource_groups(const std::optional<json>&, std::optional<bool>,
                                             const std::optional<json>&) override {
    return {};
  }
  std::optional<std::string> download_content(const APIRequestData&) override { return std::nullopt; }
  bool download_file(const APIRequestData&, const std::filesystem::path&) override { return false; }
  std::string get_access_token() override { return ""; }
  ProjectVersionsBatches get_all_versions_after(const std::string&) override { return {}; }
  std::optional<json> create_lock(const std::string&, const std::string&, const std::string&,
                                  std::optional<std::int64_t>, const std::string&) override {
    return std::nullopt;
  }
  std::optional<json> delete_lock(const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<json> create_project_version(const std::string&, const CreateProjectVersionInput&) override {
    return std::nullopt;
  }
  bool complete_project_version_multipart_upload(const std::string&, const std::string&, const std::string&,
                                                 const CompleteMultipartUploadInput&) override {
    return false;
  }

 private:
  GraphQLManager downloads_;
  std::vector<ProjectData> projects_;
  std::map<std::string, std::vector<ProjectVersion>> versions_;
};

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The "total=" and "db=" seconds of the per-project timing lines, summed per
// cycle (a cycle's lines follow its "PROJECT SYNC STARTED" line).
std::vector<std::pair<double, double>> logged_times(const std::filesystem::path& log_file) {
  static const std::regex timing(R"(timing \| total=([0-9.]+)s \| download=[^|]+\| db=([0-9.]+)s)");
  std::ifstream in(log_file);
  std::string line;
  std::vector<std::pair<double, double>> cycles;
  while (std::getline(in, line)) {
    if (line.find("PROJECT SYNC STARTED") != std::string::npos) cycles.emplace_back(0.0, 0.0);
    std::smatch match;
    if (!cycles.empty() && std::regex_search(line, match, timing)) {
      cycles.back().first += std::stod(match[1]);
      cycles.back().second += std::stod(match[2]);
    }
  }
  return cycles;
}

// The size of every version file the database records.
std::uintmax_t stored_bytes(SQLiteProjectDatabase& database) {
  std::uintmax_t total = 0;
  for (const auto& row : database.get_history()) total += std::filesystem::file_size(row["location"].get<std::string>());
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: bench_sync_cycle <manifest.json> <service home> <storage folder> <log folder> [cycles]\n";
    return 2;
  }
  int cycles = argc == 6 ? std::stoi(argv[5]) : 1;
  std::ifstream manifest_file(argv[1]);
  json manifest = json::parse(manifest_file);
  std::filesystem::path log_dir = argv[4];
  LoggingManager log("sync_client", log_dir, LogLevel::info, 100, 5, false);
  CollaboratorFactories factories{
      .make_api_manager = [&](const ApiCredentials&, const OptionalLogger&) -> std::shared_ptr<APIManager> {
        return std::make_shared<ManifestApiManager>(manifest);
      },
      .make_storage = build_storage_strategy};
  ProjectManager manager(ApiCredentials{"bench", "", "unused-token", "http://127.0.0.1"}, StorageConfig{0, argv[3]},
                         Logger("sync_client"), ServicePaths::from_base_dir(argv[2]), nullptr, factories);
  std::vector<double> walls;
  std::vector<int> saved;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    auto start = std::chrono::steady_clock::now();
    saved.push_back(manager.sync_now());
    walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::string log_path = log.get_log_file_path();
  log.close();
  auto times = logged_times(log_path);
  auto [project_seconds, db_seconds] = times.empty() ? std::pair{0.0, 0.0} : times.front();
  std::cout << json{{"wall_seconds", walls.front()},
                    {"saved_versions", saved.front()},
                    {"db_seconds", db_seconds},
                    {"project_seconds", project_seconds},
                    {"next_wall_seconds", std::vector<double>(walls.begin() + 1, walls.end())},
                    {"next_saved_versions", std::vector<int>(saved.begin() + 1, saved.end())},
                    {"stored_bytes", stored_bytes(*manager.project_database())},
                    {"peak_rss_kib", peak_rss_kib()}}
                   .dump()
            << std::endl;
  return 0;
}
