// One catalog sync cycle of the project manager over a manifest of projects
// and versions whose files a static web server serves, for
// bench/run_sync_bench.sh. Listings come from the manifest (so the cloud API
// is not what is measured); every download goes through the product's own
// download path (the GraphQL API manager's streamed download, the local
// storage and the project database).
//
// Usage: bench_sync_cycle <manifest.json> <service home> <storage folder> <log folder>
// Manifest: {"projects": [{"id", "name", "updated_time", "versions": [{"id",
//            "version", "file_name", "file_size", "download_url",
//            "updated_time"}...]}...]}
// Prints {"wall_seconds", "saved_versions", "stored_bytes", "db_seconds",
//         "project_seconds", "peak_rss_kib"}: the cycle's wall time, the
// bytes of every stored version file, the database and total times its
// per-project timing lines logged, and the process's peak memory.
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "vyn_sync/graphql_api_manager.hpp"
#include "vyn_sync/helpers/logger.hpp"
#include "vyn_sync/project_manager.hpp"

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

// Sums the "total=" and "db=" seconds of the per-project timing lines.
std::pair<double, double> logged_times(const std::filesystem::path& log_file) {
  static const std::regex timing(R"(timing \| total=([0-9.]+)s \| download=[^|]+\| db=([0-9.]+)s)");
  std::ifstream in(log_file);
  std::string line;
  double total = 0, db = 0;
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_search(line, match, timing)) {
      total += std::stod(match[1]);
      db += std::stod(match[2]);
    }
  }
  return {total, db};
}

// The size of every version file the database records.
std::uintmax_t stored_bytes(SQLiteProjectDatabase& database) {
  std::uintmax_t total = 0;
  for (const auto& row : database.get_history()) total += std::filesystem::file_size(row["location"].get<std::string>());
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bench_sync_cycle <manifest.json> <service home> <storage folder> <log folder>\n";
    return 2;
  }
  std::ifstream manifest_file(argv[1]);
  json manifest = json::parse(manifest_file);
  std::filesystem::path log_dir = argv[4];
  LoggingManager log("sync_client", log_dir, LogLevel::info, 100, 5, false);
  CollaboratorFactories factories{
      .make_api_manager = [&](const ApiCredentials&, const OptionalLogger&) -> std::shared_ptr<APIManager> {
        return std::make_shared<ManifestApiManager>(manifest);
      },
      .make_storage = build_storage_strategy};
  ProjectManager manager("http://127.0.0.1", "bench", "", argv[3], "unused-token", Logger("sync_client"),
                         ServicePaths::from_base_dir(argv[2]), nullptr, 0, "", "", "", factories);
  auto start = std::chrono::steady_clock::now();
  int saved = manager.sync_now();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string log_path = log.get_log_file_path();
  log.close();
  auto [project_seconds, db_seconds] = logged_times(log_path);
  std::cout << json{{"wall_seconds", wall},
                    {"saved_versions", saved},
                    {"stored_bytes", stored_bytes(*manager.project_database())},
                    {"db_seconds", db_seconds},
                    {"project_seconds", project_seconds},
                    {"peak_rss_kib", peak_rss_kib()}}
                   .dump()
            << std::endl;
  return 0;
}
