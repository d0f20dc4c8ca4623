// A fresh folder under the system's temporary directory, removed with its
// content when the object goes out of scope.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "vyn_sync/platform/tree_deletion.hpp"

namespace vyn_sync::test_support {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("vyn-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // Never through a link a test made: on Windows remove_all would follow it.
    try {
      platform::delete_tree_without_following_links(path_);
    } catch (const std::exception&) {
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vyn_sync::test_support
