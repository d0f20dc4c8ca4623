// Sets an environment variable for the life of a test and restores it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/platform/file_names.hpp"
#endif

namespace vyn_sync::test_support {

class EnvGuard {
 public:
  // nullopt unsets the variable.
  EnvGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
#ifdef _WIN32
    previous_ = platform::get_env(name_.c_str());
#else
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
#endif
    apply(value);
  }
  ~EnvGuard() { apply(previous_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // Values are UTF-8; Windows keeps the environment in UTF-16 (an empty
  // value removes the variable there).
  void apply(const std::optional<std::string>& value) {
#ifdef _WIN32
    auto wide = [](const std::string& text) { return platform::path_from_utf8(text).native(); };
    (void)_wputenv_s(wide(name_).c_str(), value ? wide(*value).c_str() : L"");
#else
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace vyn_sync::test_support
