// Test support: runs a scripted network peer (a Python program under
// tests/peers/) as a child process and talks to it with one JSON line each
// way over its standard input and output. The first line the peer writes is
// its hello (port and the like); the peer ends when its input closes.
#pragma once

#include "support/source_path.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vyn_sync::test_support {

class ScriptedPeerProcess {
 public:
  // `script` is a file name under tests/peers/; `arguments` follow it.
  ScriptedPeerProcess(const std::string& script, const std::vector<std::string>& arguments) {
    const auto script_path =
        (vyn_sync::test_support::source_path_of(__FILE__).parent_path().parent_path() / "peers" / script).string();
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::vector<const char*> argv{"/usr/bin/python3", script_path.c_str()};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (rc != 0) throw std::runtime_error("cannot start the peer " + script);
    to_peer_ = ::fdopen(to_child[1], "w");
    from_peer_ = ::fdopen(from_child[0], "r");
    hello_ = read_line();
  }

  ~ScriptedPeerProcess() {
    std::fclose(to_peer_);
    for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (::kill(pid_, 0) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::fclose(from_peer_);
  }

  ScriptedPeerProcess(const ScriptedPeerProcess&) = delete;
  ScriptedPeerProcess& operator=(const ScriptedPeerProcess&) = delete;

  const nlohmann::json& hello() const { return hello_; }

  nlohmann::json command(const nlohmann::json& command) {
    const auto line = command.dump() + "\n";
    std::fputs(line.c_str(), to_peer_);
    std::fflush(to_peer_);
    return read_line();
  }

 private:
  nlohmann::json read_line() {
    char* buffer = nullptr;
    size_t size = 0;
    const auto length = ::getline(&buffer, &size, from_peer_);
    std::string line = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    std::free(buffer);
    if (line.empty()) throw std::runtime_error("the scripted peer ended");
    return nlohmann::json::parse(line);
  }

  pid_t pid_ = 0;
  FILE* to_peer_ = nullptr;
  FILE* from_peer_ = nullptr;
  nlohmann::json hello_;
};

}  // namespace vyn_sync::test_support
