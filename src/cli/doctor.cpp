// `sync-cli doctor`: a checklist of what the service needs, each failing
// line with what to do about it. Exit 0 when nothing failed, 1 otherwise.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/command_failures.hpp"
#include "cli/commands.hpp"
#include "cli/human_text.hpp"
#include "vyn_sync/http/curl_easy.hpp"
#include "vyn_sync/http/http_client.hpp"
#include "vyn_sync/service/client/errors.hpp"
#include "vyn_sync/util/json_fields.hpp"

namespace vyn_sync::cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr std::int64_t LOW_FREE_SPACE_BYTES = 100LL * 1024 * 1024;
constexpr std::int64_t CLOCK_SKEW_LIMIT_SECONDS = 300;  // tokens and presigned URLs tolerate about this much
constexpr int CLOUD_CHECK_TIMEOUT_SECONDS = 10;

// The status words are compared as text in checklist_text and run_doctor_command, so a new
// spelling must be added there too. Only "fail" changes the exit status; an empty fix prints no
// fix line.
struct Check {
  std::string name;
  std::string status;  // "ok", "fail" or "skip"
  std::string detail;
  std::string fix;
};

// Runs the checks in a fixed order and collects one or more results from them in checks_.
// check_service fills status_, settings_ and auth_, and the later checks read those instead of
// asking the service again, so it has to run before them.
class Doctor {
 public:
  explicit Doctor(const CommandContext& context) : context_(context) {}

  std::vector<Check> run() {
    check_token();
    check_service();
    // These three judge what the service reported. Without an answer they would call every setting
    // missing and the account signed out, hiding the one real problem.
    if (!status_.is_null()) {
      check_settings();
      check_storage();
      check_sign_in();
    }
    // These two also run without the service: the cloud is contacted directly and the key is
    // looked up on disk.
    check_cloud();
    check_log_key();
    return checks_;
  }

 private:
  void add(std::string name, std::string status, std::string detail, std::string fix = "") {
    checks_.push_back({std::move(name), std::move(status), std::move(detail), std::move(fix)});
  }

  void check_token() {
    auto path = context_.client.token_path();
    std::error_code error;
    bool exists = fs::exists(path, error);
    // A folder this user may not enter hides the file: that is unreadable, not missing.
    if (!exists && (!error || error == std::errc::no_such_file_or_directory)) {
      add("token readable", "fail", "no token file " + path.string(),
          "The service makes it when it starts: start sync-service, or set SYNC_CLIENT_HOME to the service's home.");
      return;
    }
    // A file that exists may still be closed to this user, so only opening it settles the
    // question.
    std::ifstream in(path);
    if (!in) {
      add("token readable", "fail", "cannot read " + path.string() + ": " + std::strerror(errno),
          std::string("Join the group ") + SERVICE_GROUP + ": sudo usermod -aG " + SERVICE_GROUP +
              " \"$USER\", then log in again.");
      return;
    }
    add("token readable", "ok", path.string());
  }

  // Fetches status, settings and sign-in state in one go and reports them as a single line. The
  // reason carried by a connection error selects between a refused token, an unreadable one and a
  // service that does not answer.
  void check_service() {
    const auto& command = context_.command;
    auto where = command.host + ":" + std::to_string(command.port);
    try {
      status_ = context_.client.get_status();
      settings_ = context_.client.get_settings_map();
      auth_ = context_.client.get_settings_auth_status();
      auto version = json_field_text(status_, "service_version");
      add("service reachable", "ok", "sync-service " + (version.empty() ? "" : version + " ") + "on " + where);
    } catch (const ServiceConnectionError& error) {
      // The first call may have succeeded before a later one failed. Clearing the status makes
      // run() skip the checks that need all three answers.
      status_ = nullptr;
      bool refused = error.reason() == ServiceConnectionError::Reason::token_refused ||
                     error.reason() == ServiceConnectionError::Reason::token_missing;
      if (refused) {
        add("service reachable", "fail", "the service on " + where + " refused the token",
            "Set SYNC_CLIENT_HOME to the service's home, so sync-cli reads the service's token.");
      } else if (error.reason() == ServiceConnectionError::Reason::token_unreadable) {
        // A skip rather than a failure, because whether the service runs is unknown here; the
        // token file has its own line from check_token.
        add("service reachable", "skip", "without the token sync-cli cannot ask it");
      } else {
        add("service reachable", "fail", "nothing answers on " + where,
            "Start it: sudo systemctl start sync-service (journalctl -u sync-service says why it stopped).");
      }
    }
  }

  void check_settings() {
    std::vector<std::string> missing;
    for (const char* key : {"username", "api_url"}) {
      if (json_field_text(settings_, key).empty()) missing.push_back(key);
    }
    // integer_field gives 0 for a missing field, so settings without a storage_type are treated as
    // local storage and need a local_path.
    if (integer_field(settings_, "storage_type") == 0 && json_field_text(settings_, "local_path").empty())
      missing.push_back("local_path");
    if (missing.empty()) {
      add("settings valid", "ok", "account, API URL and storage set");
      return;
    }
    std::string names;
    // Puts a comma before each name but the first: "username" and "local_path" become "username,
    // local_path".
    for (const auto& key : missing) names += (names.empty() ? "" : ", ") + key;
    add("settings valid", "fail", "not set: " + names,
        "sync-cli sign-in --username EMAIL --url URL; sync-cli settings local_path=FOLDER");
  }

  // Tests the local folder by reading its free space and then creating and removing a probe
  // directory. The order of the branches below decides which cause is named when several apply.
  void check_storage() {
    if (integer_field(settings_, "storage_type") != 0) {
      add("storage writable", "skip", "a network share: the service checks it when it syncs");
      return;
    }
    fs::path folder = json_field_text(settings_, "local_path");
    // check_settings has already listed the missing local_path, so a second line would only repeat
    // it.
    if (folder.empty()) return;
    std::error_code error;
    auto space = fs::space(folder, error);
    if (error) {
      add("storage writable", "fail", folder.string() + ": " + error.message(),
          "Create the folder, or choose another: sync-cli settings local_path=FOLDER");
      return;
    }
    auto free = static_cast<std::int64_t>(space.available);
    // The clock's tick count keeps the probe's name from meeting an existing entry or the probe of
    // another run.
    auto probe = folder / (".sync-cli-doctor-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directory(probe, error);
    // Removal gets its own error code, so that the result of creating the probe is what the
    // branches below see.
    std::error_code ignored;
    if (!error) fs::remove(probe, ignored);
    // Comes before the space test, since a read-only file system can also have no free space, and
    // freeing some would not help there.
    if (error == std::errc::read_only_file_system) {
      add("storage writable", "fail", folder.string() + " is on a read-only file system",
          "Mount it writable, or choose another folder: sync-cli settings local_path=FOLDER");
    } else if (free < LOW_FREE_SPACE_BYTES || error == std::errc::no_space_on_device) {
      // Little space fails even if the probe could be made: 80 MiB is 83886080 bytes, below the
      // limit of 104857600. Exactly 100 MiB passes.
      add("storage writable", "fail", folder.string() + " is full (" + iec_size(free) + " free)",
          "Free space there, or choose another folder: sync-cli settings local_path=FOLDER");
    } else if (error && error != std::errc::permission_denied) {
      add("storage writable", "fail", folder.string() + ": " + error.message(),
          "Choose a folder the service can write: sync-cli settings local_path=FOLDER");
    } else {
      // Permission is the service's own: it may write where this user may not.
      add("storage writable", "ok", folder.string() + " (" + iec_size(free) + " free)");
    }
  }

  void check_sign_in() {
    auto user = json_field_text(settings_, "username");
    // Either field being true counts as signed in; a missing one reads as false.
    bool signed_in = auth_.value("signed_in", false) == true || auth_.value("ok", false) == true;
    if (user.empty() || !signed_in) {
      add("signed in", "fail", user.empty() ? "no account" : user + " has no saved session",
          "sync-cli sign-in" + std::string(user.empty() ? " --username EMAIL" : ""));
      return;
    }
    auto expires = time_point_of(json_field_text(auth_, "token_expires_at"));
    // An expired token is a failure only without this kind of session. With it the check stays
    // "ok", even though the expiry time shown may lie in the past.
    bool has_refresh = json_field_text(auth_, "session") == "token";
    if (expires && *expires < Clock::now() && !has_refresh) {
      add("signed in", "fail", "the token of " + user + " expired", "sync-cli sign-in");
      return;
    }
    add("signed in", "ok",
        user + (expires ? ", token valid until " + local_time(json_field_text(auth_, "token_expires_at")) : ""));
  }

  // The cloud as this machine reaches it: name, connection and TLS trust;
  // the clock against its Date header.
  void check_cloud() {
    auto url = json_field_text(settings_, "api_url");
    // A non-empty environment variable wins over the service's setting, and it lets the cloud be
    // checked even when the service gave no settings.
    if (const char* overridden = std::getenv("SYNC_CLIENT_API_URL"); overridden && *overridden) url = overridden;
    if (url.empty()) {
      add("cloud reachable", "skip", "no API URL known");
      return;
    }
    CurlEasy curl;
    HttpResponse response;
    collect_response(curl, response);
    curl.set_timeouts(
        {std::chrono::seconds(CLOUD_CHECK_TIMEOUT_SECONDS), std::chrono::seconds(CLOUD_CHECK_TIMEOUT_SECONDS)});
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Asks for the headers only; the Date header is all that check_clock needs.
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    try {
      curl.perform();
    } catch (const HttpTransportError& error) {
      // A TLS failure means the host was reached but not trusted, so it gets advice about
      // certificates instead of the network. The response's HTTP status is not looked at: any
      // answer counts as reachable.
      bool tls = error.kind() == HttpTransportError::Kind::tls;
      add("cloud reachable", "fail", (tls ? "TLS not trusted for " : "cannot reach ") + url + ": " + error.what(),
          tls ? "Install the cloud's CA in the system trust store (or point SSL_CERT_FILE at it)."
              : "Check the network, a proxy (https_proxy) or the firewall; the API URL is sync-cli settings api_url.");
      // Keeps a clock line in the checklist although there is no Date header to compare with.
      add("clock", "skip", "the cloud did not answer");
      return;
    }
    add("cloud reachable", "ok", url + " (TLS trusted)");
    check_clock(response);
  }

  void check_clock(const HttpResponse& response) {
    auto date = response.header("Date");
    // curl_getdate returns -1 for a date it cannot parse, so an unreadable header ends in the same
    // skip as a missing one.
    auto cloud_time = date ? curl_getdate(date->c_str(), nullptr) : -1;
    if (cloud_time < 0) {
      add("clock", "skip", "the cloud sent no Date header");
      return;
    }
    // Positive when this machine is ahead. Local 12:06:00 against cloud 12:00:00 gives 360, which
    // fails; 300 in either direction still passes.
    auto skew = static_cast<std::int64_t>(Clock::to_time_t(Clock::now())) - static_cast<std::int64_t>(cloud_time);
    std::string detail = "this machine is " + std::to_string(skew < 0 ? -skew : skew) + " s " +
                         (skew < 0 ? "behind" : "ahead of") + " the cloud";
    if (skew > CLOCK_SKEW_LIMIT_SECONDS || -skew > CLOCK_SKEW_LIMIT_SECONDS) {
      add("clock", "fail", detail, "Set the clock from the network: sudo timedatectl set-ntp true");
    } else {
      add("clock", "ok", detail);
    }
  }

  void check_log_key() {
    fs::path key = context_.client.service_paths().data_dir() / "logging_public_key.b64";
    std::error_code error;
    if (fs::exists(key, error)) {
      add("log key", "ok", key.string());
    } else if (!status_.is_null()) {
      // Reached when the key file is not there but the service answered, which it could not do
      // without a key.
      add("log key", "ok", "built into the service (it runs, so it has one)");
    } else {
      add("log key", "fail", "no " + key.string(),
          "Install the support team's public key there; the service does not start without one.");
    }
  }

  const CommandContext& context_;
  // Null means the service did not answer; run() and check_log_key rely on that.
  Json status_ = nullptr;
  Json settings_ = Json::object();
  Json auth_ = Json::object();
  std::vector<Check> checks_;
};

std::string checklist_text(const std::vector<Check>& checks) {
  std::string text;
  for (const auto& check : checks) {
    // Each mark is four characters wide, so the check names line up.
    std::string mark = check.status == "ok" ? "ok  " : check.status == "fail" ? "FAIL" : "skip";
    text += mark + "  " + check.name + ": " + check.detail + "\n";
    if (!check.fix.empty()) text += "      fix: " + check.fix + "\n";
  }
  return text;
}

}  // namespace

int run_doctor_command(const CommandContext& context) {
  auto checks = Doctor(context).run();
  bool all_well = true;
  auto list = Json::array();
  for (const auto& check : checks) {
    // A skipped check does not spoil the result, so a run with skips and no failure still exits
    // with 0.
    all_well = all_well && check.status != "fail";
    list.push_back({{"name", check.name}, {"status", check.status}, {"detail", check.detail}, {"fix", check.fix}});
  }
  context.answer({{"ok", all_well}, {"checks", list}}, checklist_text(checks));
  return all_well ? 0 : EXIT_ACTION_FAILED;
}

}  // namespace vyn_sync::cli
