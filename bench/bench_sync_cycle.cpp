// One catalog sync cycle of the project manager over a manifest of projects
// and versions whose files a static web server serves, for
// bench/run_sync_bench.sh. Listings come from the manifest (so the cloud API
// is not what is measured); every download goes through the product's own
// download path (the GraphQL API manager's streamed download, the local
// storage and the project database).
//
// Usage: bench_sync_cycle <manifest.json> <service home> <storage folder> <log folder> [cycles]
// Several cycles run in one process one after the other, as the service runs
// its scheduled cycles. The cycle's figures, live bytes included, go to a
// status and an event ring as the service's do. The log is sealed record by
// record, as the service writes it, to a key pair made for the run (and opened again to read the
// timing lines). The process's trust store is loaded before the first
// cycle, as the service has loaded it at sign-in before any cycle runs (the
// listings a real cycle starts with are TLS requests too).
// Manifest: {"projects": [{"id", "name", "updated_time", "versions": [{"id",
//            "version", "file_name", "file_size", "download_url",
//            "updated_time"}...]}...]}
//        or {"generated": {"projects", "versions", "file_size", "base_url"}}:
//            project i (1-based) is id "p<i>", name "Project <i>"; its
//            version j is id "p<i>-v<j>", number "<j>", file "v<j>.bin" at
//            "<base_url>/p<i>/v<j>.bin". Listed on demand, so a catalog of
//            100,000 versions costs the driver no memory of its own.
// Prints {"wall_seconds", "saved_versions", "db_seconds", "project_seconds",
//         "next_wall_seconds", "next_saved_versions", "stored_bytes",
//         "peak_rss_kib"}: the first cycle's wall time, stored versions and the
// database and total times its per-project timing lines logged; the wall
// times and stored versions of the later cycles; the bytes of every stored
// version file at the end, and the process's peak memory.
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <sodium.h>

#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/http/shared_trust_store.hpp"
#include "vyn_sync/logging/encrypted_log_handler.hpp"
#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/service/core/event_stream.hpp"
#include "vyn_sync/service/core/service_events.hpp"
#include "vyn_sync/util/base64.hpp"

using namespace vyn_sync;
using nlohmann::json;

namespace {

// The catalog a manifest describes.
class ManifestCatalog {
 public:
  explicit ManifestCatalog(const json& manifest) {
    if (manifest.contains("generated")) {
      generated_ = manifest.at("generated");
      return;
    }
    for (const auto& entry : manifest.at("projects")) {
      projects_.push_back({.id = entry.at("id"),
                           .name = entry.at("name"),
                           .ide = "",
                           .ide_version = "",
                           .updated_time = entry.at("updated_time")});
      auto& versions = versions_[entry.at("id")];
      for (const auto& v : entry.at("versions")) {
        versions.push_back({.id = v.at("id"),
                            .version = v.at("version"),
                            .file_name = v.at("file_name"),
                            .file_size = v.at("file_size"),
                            .download_url = v.at("download_url"),
                            .updated_time = v.at("updated_time")});
      }
    }
  }

  std::vector<ProjectData> projects() const {
    if (generated_.is_null()) return projects_;
    std::vector<ProjectData> projects;
    for (int i = 1; i <= generated_.at("projects").get<int>(); ++i)
      projects.push_back({.id = "p" + std::to_string(i),
                          .name = "Project " + std::to_string(i),
                          .ide = "",
                          .ide_version = "",
                          .updated_time = "2024-01-01T00:00:00Z"});
    return projects;
  }

  std::vector<ProjectVersion> versions(const std::string& project_id) const {
    if (generated_.is_null()) {
      auto found = versions_.find(project_id);
      return found == versions_.end() ? std::vector<ProjectVersion>{} : found->second;
    }
    std::vector<ProjectVersion> versions;
    const int count = generated_.at("versions").get<int>();
    for (int j = 1; j <= count; ++j) {
      std::string file = "v" + std::to_string(j) + ".bin";
      versions.push_back({.id = project_id + "-v" + std::to_string(j),
                          .version = std::to_string(j),
                          .file_name = file,
                          .file_size = generated_.at("file_size").get<std::int64_t>(),
                          .download_url = generated_.at("base_url").get<std::string>() + "/" + project_id + "/" + file,
                          .updated_time = fmt::format("2024-01-01T00:00:00.{:06}Z", j)});
    }
    return versions;
  }

 private:
  json generated_;
  std::vector<ProjectData> projects_;
  std::map<std::string, std::vector<ProjectVersion>> versions_;
};

// Listings from the manifest; downloads through the product's client.
class ManifestApiManager : public APIManager {
 public:
  explicit ManifestApiManager(std::shared_ptr<const ManifestCatalog> catalog)
      : downloads_("bench", "", std::string("unused-token"), "http://127.0.0.1"), catalog_(std::move(catalog)) {}

  std::vector<ProjectData> get_all_projects(const std::optional<std::string>&) override { return catalog_->projects(); }
  std::vector<ProjectVersion> get_all_versions(const std::string& project_id,
                                               const std::optional<std::string>&) override {
    return catalog_->versions(project_id);
  }
  std::unique_ptr<ByteChunkStream> download_stream(const APIRequestData& request) override {
    return downloads_.download_stream(request);
  }
  int download_idle_timeout_seconds() const override { return downloads_.download_idle_timeout_seconds(); }
  void set_download_idle_timeout_seconds(int seconds) override {
    downloads_.set_download_idle_timeout_seconds(seconds);
  }
  std::string last_error() const override { return downloads_.last_error(); }

  bool authenticate() override { return true; }
  std::vector<Group> get_all_groups(const std::optional<json>&, const std::optional<json>&) override { return {}; }
  std::vector<Group> get_all_resource_groups(const std::optional<json>&, std::optional<bool>,
                                             const std::optional<json>&) override {
    return {};
  }
  nlohmann::ordered_json get_vendors_filters_list() override { return nlohmann::ordered_json::object(); }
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
  std::shared_ptr<const ManifestCatalog> catalog_;
};

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct LogKeys {
  X25519Key public_key{};
  X25519Key secret_key{};
  LogKeys() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    crypto_box_keypair(public_key.data(), secret_key.data());
  }
  std::string public_key_b64() const { return base64_encode(std::string(public_key.begin(), public_key.end())); }
};

// Adds one log line to the per-cycle sums of the "total=" and "db=" seconds
// of the per-project timing lines (a cycle's lines follow its "PROJECT SYNC
// STARTED" line).
void add_timing_line(const std::string& line, std::vector<std::pair<double, double>>& cycles) {
  static const std::regex timing(R"(timing \| total=([0-9.]+)s \| download=[^|]+\| db=([0-9.]+)s)");
  if (line.find("PROJECT SYNC STARTED") != std::string::npos) cycles.emplace_back(0.0, 0.0);
  std::smatch match;
  if (!cycles.empty() && std::regex_search(line, match, timing)) {
    cycles.back().first += std::stod(match[1]);
    cycles.back().second += std::stod(match[2]);
  }
}

// Those sums per cycle, over the log file and its rotated predecessors.
std::vector<std::pair<double, double>> logged_times(const std::filesystem::path& log_file, const LogKeys& keys) {
  std::vector<std::pair<double, double>> cycles;
  for (int backup = LoggingManager::DEFAULT_BACKUP_COUNT; backup >= 0; --backup) {  // oldest first
    std::ifstream in(backup ? log_file.string() + "." + std::to_string(backup) : log_file.string());
    for (std::string sealed; std::getline(in, sealed);)
      add_timing_line(open_log_line(sealed, keys.public_key, keys.secret_key).value_or(""), cycles);
  }
  return cycles;
}

// The size of every version file the database records.
std::uintmax_t stored_bytes(ProjectDatabase& database) {
  std::uintmax_t total = 0;
  database.for_each_version_location(
      [&](const std::string&, const std::string& location) { total += std::filesystem::file_size(location); });
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: bench_sync_cycle <manifest.json> <service home> <storage folder> <log folder> [cycles]\n";
    return 2;
  }
  int cycles = argc == 6 ? std::stoi(argv[5]) : 1;
  auto catalog = std::make_shared<const ManifestCatalog>(json::parse(std::ifstream(argv[1])));
  std::filesystem::path log_dir = argv[4];
  LogKeys keys;
  LoggingManager log("sync_client", log_dir, LogLevel::info, 100, 5, true, keys.public_key_b64());
  CollaboratorFactories factories{
      .make_api_manager = [&](const ApiCredentials&, const OptionalLogger&) -> std::shared_ptr<APIManager> {
        return std::make_shared<ManifestApiManager>(catalog);
      },
      .make_storage = build_storage_strategy};
  ProjectManager manager(ApiCredentials{"bench", "", "unused-token", "http://127.0.0.1"},
                         StorageConfig{0, argv[3], "", "", ""}, Logger("sync_client"),
                         ServicePaths::from_base_dir(argv[2]), nullptr, factories);
  if (X509_STORE* store = shared_trust_store(current_trust_sources())) X509_STORE_free(store);
  // The figures go where the service sends them: a status under a lock and
  // the event ring, so their cost is part of what is measured.
  EventStream events;
  std::mutex figures_mutex;
  TransferProgress figures;
  manager.set_transfer_callback([&](const TransferProgress& transfers) {
    std::lock_guard lock(figures_mutex);
    figures = transfers;
  });
  manager.set_project_transfer_callback([&](const ProjectTransfer& project) {
    {
      std::lock_guard lock(figures_mutex);
      figures.bytes_received = project.cycle_bytes_received;
    }
    events.publish(service_events::PROGRESS, service_events::progress(project));
    if (project.finished) events.publish(service_events::PROJECT_FINISHED, service_events::project_finished(project));
  });
  std::vector<double> walls;
  std::vector<int> saved;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    auto start = std::chrono::steady_clock::now();
    saved.push_back(manager.sync_now());
    walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::string log_path = log.get_log_file_path();
  log.close();
  auto times = logged_times(log_path, keys);
  auto [project_seconds, db_seconds] = times.empty() ? std::pair{0.0, 0.0} : times.front();
  long peak_rss = peak_rss_kib();  // before the checks below read anything
  std::cout << json{{"wall_seconds", walls.front()},
                    {"saved_versions", saved.front()},
                    {"db_seconds", db_seconds},
                    {"project_seconds", project_seconds},
                    {"next_wall_seconds", std::vector<double>(walls.begin() + 1, walls.end())},
                    {"next_saved_versions", std::vector<int>(saved.begin() + 1, saved.end())},
                    {"stored_bytes", stored_bytes(*manager.project_database())},
                    {"peak_rss_kib", peak_rss}}
                   .dump()
            << std::endl;
  return 0;
}
