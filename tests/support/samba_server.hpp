// The tests' private Samba server for C++ tests and benchmarks: starts
// tests/support/samba_server.py in script mode in a fresh folder and stops it
// again, so every test program gets its own smbd on its own loopback port.
#pragma once

#include "support/source_path.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyn_sync::test_support {

// This machine cannot run the server (smbd missing ...); what() says why.
struct SambaUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SambaServer {
 public:
  static constexpr int UNAVAILABLE_STATUS = 3;

  // A loopback TCP port nobody listens on now (for "unreachable server").
  static int free_port() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
  }

  // Starts a server; `options` are more [global] settings ("name=value").
  // Throws SambaUnavailable when this machine cannot run one.
  explicit SambaServer(const std::vector<std::string>& options = {}) {
    std::random_device random;
    root_ =
        std::filesystem::temp_directory_path() / ("vyn-samba-" + std::to_string(random()) + std::to_string(random()));
    std::vector<std::string> arguments{"start", "--dir", root_.string(), "--owner-pid", std::to_string(getpid())};
    for (const auto& option : options) {
      arguments.push_back("--option");
      arguments.push_back(option);
    }
    auto [status, output] = run(arguments);
    if (status == UNAVAILABLE_STATUS) throw SambaUnavailable(output);
    if (status != 0) throw std::runtime_error("Samba server did not start: " + output);
    const auto state = nlohmann::json::parse(output);
    host_ = state.at("host").get<std::string>();
    port_ = state.at("port").get<int>();
    user_ = state.at("user").get<std::string>();
    password_ = state.at("password").get<std::string>();
    for (const auto& [name, path] : state.at("shares").items()) shares_[name] = path.get<std::string>();
  }
  ~SambaServer() {
    run({"stop", "--dir", root_.string()});
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  // The open tree connections as the server reports them: objects with
  // "service", "machine", "encryption" {"cipher", "degree"}, ...
  nlohmann::json tree_connections() const {
    auto [status, output] = run({"status", "--dir", root_.string()});
    if (status != 0) throw std::runtime_error("smbstatus failed: " + output);
    return nlohmann::json::parse(output);
  }

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The folder on this machine behind a share ("vyn", "secure").
  std::filesystem::path share_dir(const std::string& share = "vyn") const { return shares_.at(share); }
  // smbd's own log; how much it holds follows the "log level" option.
  std::filesystem::path log_file() const { return root_ / "log.smbd"; }
  // \\host\share\folder
  std::string unc(const std::string& share = "vyn", const std::string& folder = "") const {
    return "\\\\" + host_ + "\\" + share + (folder.empty() ? "" : "\\" + folder);
  }

 private:
  static std::filesystem::path script() {
    return vyn_sync::test_support::source_path_of(__FILE__).parent_path() / "samba_server.py";
  }

  static std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  static std::pair<int, std::string> run(const std::vector<std::string>& arguments) {
    std::string command = "python3 " + quote(script().string());
    for (const auto& argument : arguments) command += " " + quote(argument);
    command += " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    std::array<char, 4096> buffer{};
    while (auto count = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) output.append(buffer.data(), count);
    const int status = pclose(pipe.release());
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  std::filesystem::path root_;
  std::string host_;
  int port_ = 0;
  std::string user_;
  std::string password_;
  std::map<std::string, std::filesystem::path> shares_;
};

}  // namespace vyn_sync::test_support
