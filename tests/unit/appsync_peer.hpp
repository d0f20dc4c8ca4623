// Test support: runs the scripted AppSync Events peer (tests/peers/
// appsync_events_peer.py) as a child process and talks to it with one JSON
// line each way over its standard input and output.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace vyn_sync::test_support {

// Owns one child process and the two pipes to it. Replies carry no id and are matched to commands
// purely by order, so one thread at a time may use an object.
class AppSyncPeer {
 public:
  explicit AppSyncPeer(const std::filesystem::path& work_dir) {
    // The script is found from this header's own path: up from tests/unit to tests, then into
    // peers.
    const auto script = std::filesystem::path(__FILE__).parent_path().parent_path() / "peers" / "appsync_events_peer.py";
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads commands on its standard input and answers on its standard output. It must
    // not keep its copy of the writing end of its own input, or it would not see that input close
    // when the destructor asks it to end.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const std::string dir = work_dir.string(), script_path = script.string();
    const char* argv[] = {"/usr/bin/python3", script_path.c_str(), "--dir", dir.c_str(), nullptr};
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    // The parent drops the child's pipe ends right after the spawn; with from_child[1] still open
    // here, read_line() would hang instead of seeing the end when the peer dies.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (rc != 0) throw std::runtime_error("cannot start the AppSync peer");
    to_peer_ = ::fdopen(to_child[1], "w");
    from_peer_ = ::fdopen(from_child[0], "r");
    // Blocks until the peer has announced its port and certificate file, so both are known once
    // construction is done.
    const auto hello = read_line();
    port_ = hello.at("port").get<int>();
    ca_file_ = hello.at("ca_file").get<std::string>();
  }

  ~AppSyncPeer() {
    std::fclose(to_peer_);  // the peer ends when its input closes
    // waitpid gives 0 while the child runs, so this waits up to 50 times 100 ms, five seconds, and
    // reaps the child when it ends.
    for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A reaped child no longer has a process to signal, so this catches a peer that outlasted the
    // wait.
    if (::kill(pid_, 0) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::fclose(from_peer_);
  }

  AppSyncPeer(const AppSyncPeer&) = delete;
  AppSyncPeer& operator=(const AppSyncPeer&) = delete;

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }

  nlohmann::json command(const nlohmann::json& command) {
    const auto line = command.dump() + "\n";
    std::fputs(line.c_str(), to_peer_);
    // Without the flush the line would stay in the stdio buffer and both sides would wait for each
    // other.
    std::fflush(to_peer_);
    return read_line();
  }

  nlohmann::json connections() { return command({{"cmd", "state"}}).at("connections"); }

  // Polls the peer's connections until `done` holds; returns them either way.
  nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polled once before the deadline is looked at, so even a zero timeout returns a current
    // state.
    auto current = connections();
    while (!done(current) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      current = connections();
    }
    return current;
  }

 private:
  nlohmann::json read_line() {
    char* buffer = nullptr;
    size_t size = 0;
    const auto length = ::getline(&buffer, &size, from_peer_);
    std::string line = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    // getline allocated the buffer; it is freed before the throw and the parse, which may leave
    // early.
    std::free(buffer);
    if (line.empty()) throw std::runtime_error("the AppSync peer ended");
    return nlohmann::json::parse(line);
  }

  pid_t pid_ = 0;
  FILE* to_peer_ = nullptr;
  FILE* from_peer_ = nullptr;
  int port_ = 0;
  std::string ca_file_;
};

}  // namespace vyn_sync::test_support
