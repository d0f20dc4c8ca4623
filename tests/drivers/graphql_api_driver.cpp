// Test driver: builds one GraphQLManager from a JSON script on standard input,
// runs the script's calls in order and prints one JSON document with each
// call's result, `last_error` afterwards and any error raised, so end-to-end
// tests can drive the manager against the cloud stand-in.
//
// Script: {"log_dir": path (plain-text log; none: no logger),
//          "manager": {"username", "password", "access_token" (absent: none),
//                      "api_url", "download_idle_timeout_seconds"},
//          "calls": [{"op": name, "args": {...}}, ...]}
// Besides the manager's operations there are "count_tcp_sockets" (established
// TCP connections of this process) and "concurrent_mix" (threads downloading
// and listing projects at once).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/crypto/digest.hpp"
#include "vyn_sync/http/http_transport_error.hpp"
#include "vyn_sync/logging/logger.hpp"

using nlohmann::json;
using namespace vyn_sync;

namespace {

// Inodes of the sockets this process holds open.
std::set<std::string> own_socket_inodes() {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    // A descriptor may close between listing and reading; this overload then gives an empty path,
    // which the prefix test passes over, instead of throwing.
    auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
    // A socket's link reads like socket:[12345], 14 characters: dropping the 8 in front and the
    // closing bracket leaves 14 - 9 = 5, the digits 12345.
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The kernel's TCP tables list the sockets of the whole network namespace, so the inode test is
// what narrows the count to this process. A table that cannot be opened yields no lines and adds
// nothing.
int count_tcp_sockets() {
  auto inodes = own_socket_inodes();
  int count = 0;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // header
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "01" && inodes.count(inode)) ++count;  // 01: established
    }
  }
  return count;
}

json project_json(const ProjectData& project) {
  return {{"id", project.id},
          {"name", project.name},
          {"ide", project.ide},
          {"ide_version", project.ide_version},
          {"updated_time", project.updated_time},
          {"group_id", project.group_id},
          {"lock", project.lock ? *project.lock : json()}};
}

json version_json(const ProjectVersion& version) {
  return {{"id", version.id},
          {"version", version.version},
          {"file_name", version.file_name},
          {"file_size", version.file_size},
          {"download_url", version.download_url},
          {"updated_time", version.updated_time},
          {"file_extension", version.file_extension},
          {"commitMessage", version.commitMessage}};
}

// Calls itself for each subgroup, so the output nests as deep as the groups do; a group with none
// gets an empty array.
json group_json(const Group& group) {
  json children = json::array();
  for (const auto& child : group.sub_groups) children.push_back(group_json(child));
  return {{"group_id", group.group_id},
          {"name", group.name},
          {"group_type", group.group_type},
          {"parent_group_id", group.parent_group_id},
          {"is_system_group", group.is_system_group},
          {"full_path", group.full_path},
          {"full_paths", group.full_paths},
          {"sub_groups", children}};
}

// Starts from an explicit array so that an empty vector prints as [] and not as null, which a
// default json value would be.
template <class T, class F>
json list_json(const std::vector<T>& values, F convert) {
  json list = json::array();
  for (const auto& value : values) list.push_back(convert(value));
  return list;
}

std::optional<json> optional_arg(const json& args, const char* key) {
  if (!args.contains(key)) return std::nullopt;
  return args[key];
}

// Absent and null both mean no value, while an empty string is passed on as a value. Another JSON
// type throws and is reported as json_error.
std::optional<std::string> optional_text(const json& args, const char* key) {
  if (!args.contains(key) || args[key].is_null()) return std::nullopt;
  return args[key].get<std::string>();
}

APIRequestData request_data(const json& args) {
  return APIRequestData(args.value("url", ""), args.value("token", ""), args.value("host", ""));
}

// Reads a stream to its end or until `max_chunks`; on a failure the chunks
// read so far are reported with the error.
json read_stream(GraphQLManager& manager, const json& args, json& record) {
  auto stream = manager.download_stream(request_data(args));
  if (!stream) return nullptr;
  auto max_chunks = args.value("max_chunks", -1);
  json sizes = json::array();
  std::string joined;
  // Stored before the first read so that a stream failing at once still reports an empty list. The
  // assignment copies, which is why the loop stores the sizes again after each chunk.
  record["chunk_sizes"] = sizes;
  while (max_chunks < 0 || static_cast<int>(sizes.size()) < max_chunks) {
    auto chunk = stream->next();
    if (!chunk) break;
    sizes.push_back(chunk->size());
    joined += *chunk;
    record["chunk_sizes"] = sizes;
  }
  // Reaching the limit counts as abandoned even when the stream held exactly that many chunks,
  // since its end was never seen; max_chunks 0 reads nothing and is abandoned too.
  bool abandoned = max_chunks >= 0 && static_cast<int>(sizes.size()) >= max_chunks;
  stream.reset();
  return {{"chunk_sizes", sizes}, {"size", joined.size()}, {"sha256", sha256_hex(joined)}, {"abandoned", abandoned}};
}

// Download workers and catalog reads at once on the one manager, as a sync
// with parallel downloads and control requests do.
json concurrent_mix(GraphQLManager& manager, const json& args, json&) {
  // With the defaults, 8 threads of one round each make 8 downloads and 8 project listings. The
  // mutex guards the two arrays and errors, which the workers share by reference.
  auto threads = args.value("threads", 8);
  auto rounds = args.value("rounds", 1);
  std::mutex mutex;
  json digests = json::array();
  json project_counts = json::array();
  std::vector<std::string> errors;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int round = 0; round < rounds; ++round) {
        // Caught inside the thread, because an exception leaving a thread's function ends the
        // process. The try sits inside the round loop, so a failed round does not stop the later
        // ones.
        try {
          auto content = manager.download_content(request_data(args));
          auto projects = manager.get_all_projects();
          // Taken only after both manager calls, so the workers can overlap there. Both pushes
          // fall under one lock, so the same index in digests and project_counts belongs to the
          // same round.
          std::lock_guard lock(mutex);
          digests.push_back(content ? sha256_hex(*content) : "");
          project_counts.push_back(projects.size());
        } catch (const std::exception& error) {
          std::lock_guard lock(mutex);
          errors.push_back(error.what());
        }
      }
    });
  }
  // The workers hold references to this function's locals, so they must be joined before it
  // returns or throws, and before errors is read without the lock.
  for (auto& worker : workers) worker.join();
  // One failed round fails the whole call, with the first message recorded; being a runtime_error,
  // it is reported as std::exception whatever type the worker caught.
  if (!errors.empty()) throw std::runtime_error(errors.front());
  return {{"digests", digests}, {"project_counts", project_counts}};
}

using Operation = std::function<json(GraphQLManager&, const json&, json&)>;

// Maps each op name to a function taking the manager, the call's args and its record. The record
// lets an operation leave partial results beside an error, as read_stream does. The table is built
// on first use and then kept.
const std::map<std::string, Operation>& operations() {
  static const std::map<std::string, Operation> table = {
      {"authenticate", [](GraphQLManager& m, const json&, json&) -> json { return m.authenticate(); }},
      {"get_access_token_present",
       [](GraphQLManager& m, const json&, json&) -> json { return !m.get_access_token().empty(); }},
      {"get_all_projects",
       [](GraphQLManager& m, const json& a, json&) -> json {
         return list_json(m.get_all_projects(optional_text(a, "updated_timestamp")), project_json);
       }},
      {"get_all_groups",
       [](GraphQLManager& m, const json& a, json&) -> json {
         return list_json(m.get_all_groups(optional_arg(a, "group_filter"), optional_arg(a, "pagination")), group_json);
       }},
      {"get_all_resource_groups",
       [](GraphQLManager& m, const json& a, json&) -> json {
         // Three cases: no is_root key asks for true, an explicit null passes std::nullopt, and a
         // boolean is passed as it stands.
         std::optional<bool> is_root = true;
         if (a.contains("is_root"))
           is_root = a["is_root"].is_null() ? std::nullopt : std::optional(a["is_root"].get<bool>());
         return list_json(
             m.get_all_resource_groups(optional_arg(a, "group_filter"), is_root, optional_arg(a, "pagination")),
             group_json);
       }},
      {"get_vendors_filters_list",
       [](GraphQLManager& m, const json&, json&) -> json { return m.get_vendors_filters_list(); }},
      {"get_all_versions",
       [](GraphQLManager& m, const json& a, json&) -> json {
         return list_json(m.get_all_versions(a.value("project_id", ""), optional_text(a, "updated_timestamp")),
                          version_json);
       }},
      {"get_all_versions_after",
       [](GraphQLManager& m, const json& a, json&) -> json {
         json batches = json::array();  // a list keeps the order of first appearance
         for (const auto& [id, batch] : m.get_all_versions_after(a.value("creation_timestamp", ""))) {
           batches.push_back({{"project_id", id},
                              {"project", project_json(batch.project)},
                              {"versions", list_json(batch.versions, version_json)}});
         }
         return batches;
       }},
      {"create_lock",
       [](GraphQLManager& m, const json& a, json&) -> json {
         std::optional<std::int64_t> object_version;
         if (a.contains("object_version")) object_version = a["object_version"].get<std::int64_t>();
         auto lock = m.create_lock(a.value("resource_id", ""), a.value("service", ""), a.value("message", ""),
                                   object_version, a.value("resource_type", "PROJECT"));
         return lock ? *lock : json();
       }},
      {"delete_lock",
       [](GraphQLManager& m, const json& a, json&) -> json {
         auto lock = m.delete_lock(a.value("resource_id", ""), a.value("resource_type", "PROJECT"));
         return lock ? *lock : json();
       }},
      {"create_project_version",
       [](GraphQLManager& m, const json& a, json&) -> json {
         // The fallback for file_size is typed as 64-bit because value() returns the fallback's
         // type; a plain 0 would make it an int, too small for 3000000000.
         CreateProjectVersionInput input{.file_name = a.value("file_name", ""),
                                         .source = ProjectVersionSource::LOCAL_CLIENT,
                                         .commit_message = optional_text(a, "commit_message"),
                                         .parts = a.value("parts", 1),
                                         .file_size = a.value("file_size", std::int64_t{0})};
         auto session = m.create_project_version(a.value("project_id", ""), input);
         return session ? *session : json();
       }},
      {"complete_project_version_multipart_upload",
       [](GraphQLManager& m, const json& a, json&) -> json {
         CompleteMultipartUploadInput input{.parts = {}, .file_name = a.value("file_name", "")};
         for (const auto& part : a.value("parts", json::array())) {
           // Both keys are required: at() throws on a missing one, so a bad part list fails before
           // the manager is called.
           input.parts.push_back({part.at("part_number").get<std::int64_t>(), part.at("etag").get<std::string>()});
         }
         return m.complete_project_version_multipart_upload(a.value("project_id", ""), a.value("version_id", ""),
                                                            a.value("upload_id", ""), input);
       }},
      {"download_stream", read_stream},
      {"concurrent_mix", concurrent_mix},
      {"download_content",
       [](GraphQLManager& m, const json& a, json&) -> json {
         auto content = m.download_content(request_data(a));
         if (!content) return nullptr;
         // Reports size and hash in place of the bytes: dump() throws on strings that are not
         // valid UTF-8, and file content need not be.
         return {{"size", content->size()}, {"sha256", sha256_hex(*content)}};
       }},
      {"download_file",
       [](GraphQLManager& m, const json& a, json&) -> json {
         return m.download_file(request_data(a), a.value("path", ""));
       }},
      {"count_tcp_sockets", [](GraphQLManager&, const json&, json&) -> json { return count_tcp_sockets(); }},
  };
  return table;
}

// Call it only while an exception is being handled: the bare throw raises it again so the catch
// clauses can sort it by type, and with none active it would end the process. std::exception comes
// last because the json exceptions derive from it.
json error_json() {
  try {
    throw;
  } catch (const HttpTransportError& error) {
    // Indexed by the numeric value of kind(), so the names must stay in the enum's order and cover
    // each of its values.
    static const char* KINDS[] = {"connection", "timeout", "tls", "other"};
    return {{"type", "HttpTransportError"}, {"kind", KINDS[static_cast<int>(error.kind())]}, {"message", error.what()}};
  } catch (const GraphQLRequestError& error) {
    return {{"type", "GraphQLRequestError"}, {"message", error.what()}};
  } catch (const json::exception& error) {
    return {{"type", "json_error"}, {"message", error.what()}};
  } catch (const std::exception& error) {
    return {{"type", "std::exception"}, {"message", error.what()}};
  }
}

// Turns a failing operation into an error entry, so later calls still run. The op key must be
// present, as it is read before the try; an unknown name makes at() throw inside it and is
// reported like other failures.
json run_call(GraphQLManager& manager, const json& call) {
  json record = {{"op", call.at("op")}};
  auto started = std::chrono::steady_clock::now();
  try {
    // The right side of the assignment is evaluated first, so when the operation throws, no result
    // key is added and the record holds error instead.
    record["result"] =
        operations().at(call.at("op").get<std::string>())(manager, call.value("args", json::object()), record);
  } catch (...) {
    record["error"] = error_json();
  }
  record["elapsed_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  record["last_error"] = manager.last_error();
  return record;
}

}  // namespace

int main() {
  json script = json::parse(std::cin);
  std::unique_ptr<LoggingManager> log;
  std::optional<Logger> logger;
  if (script.contains("log_dir")) {
    log = std::make_unique<LoggingManager>("sync_client", script["log_dir"].get<std::string>(), LogLevel::debug, 100, 5,
                                           /*encrypted=*/false);
    logger = Logger("sync_client");
  }
  const auto& settings = script.at("manager");
  json output = {{"calls", json::array()}};
  // The manager lives inside this block, so it is destroyed before the log it may write to is
  // closed.
  try {
    GraphQLManager manager(settings.value("username", ""), settings.value("password", ""),
                           optional_text(settings, "access_token"), settings.value("api_url", ""), logger);
    if (settings.contains("download_idle_timeout_seconds")) {
      manager.set_download_idle_timeout_seconds(settings["download_idle_timeout_seconds"].get<int>());
    }
    output["constructed"] = {{"token_present", !manager.access_token().empty()}, {"last_error", manager.last_error()}};
    for (const auto& call : script.value("calls", json::array())) output["calls"].push_back(run_call(manager, call));
  } catch (...) {
    // When the constructor throws, calls stays an empty array. The exit code is still 0, so a
    // reader must look for construct_error.
    output["construct_error"] = error_json();
  }
  if (log) log->close();
  std::cout << output.dump() << std::endl;
  return 0;
}
