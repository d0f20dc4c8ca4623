// Sets an environment variable for the life of a test and restores it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vyn_sync::test_support {

class EnvGuard {
 public:
  // nullopt unsets the variable.
  EnvGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    apply(value);
  }
  ~EnvGuard() { apply(previous_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace vyn_sync::test_support
