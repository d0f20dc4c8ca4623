#include "vyn_sync/platform/file_modes.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/xattr.h>

#include <array>
#include <cstdint>
#endif

namespace vyn_sync::platform {

void set_file_mode(const std::filesystem::path& path, unsigned mode) noexcept {
#ifndef _WIN32
  (void)::chmod(path.c_str(), static_cast<mode_t>(mode));
#else
  (void)path;
  (void)mode;
#endif
}

void remove_other_access(const std::filesystem::path& path) noexcept {
#ifndef _WIN32
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) return;
  mode_t mode = status.st_mode & 07777;
  if ((mode & S_IRWXO) != 0) (void)::chmod(path.c_str(), mode & ~static_cast<mode_t>(S_IRWXO));
#else
  (void)path;
#endif
}

#ifndef _WIN32
namespace {

// A default ACL of owner rwx, group rwx, others nothing: what anyone creates
// in the folder is writable by the group whatever their umask, so the
// service can still remove a folder a member added. Best effort: without
// ACL support the set-group-id bit alone keeps the group.
void give_group_write_to_new_entries(const std::filesystem::path& folder) noexcept {
#ifdef __linux__
  constexpr std::uint16_t USER_OBJ = 0x01, GROUP_OBJ = 0x04, OTHER = 0x20;
  constexpr std::uint32_t VERSION = 2, UNDEFINED_ID = 0xffffffffu;
  struct Entry {
    std::uint16_t tag, perm;
  };
  constexpr std::array<Entry, 3> entries{{{USER_OBJ, 7}, {GROUP_OBJ, 7}, {OTHER, 0}}};
  // The kernel's format: little-endian words, a version, then tag, perm, id.
  std::array<unsigned char, 4 + entries.size() * 8> value{};
  auto put = [&value](size_t at, std::uint32_t word, int bytes) {
    for (int i = 0; i < bytes; ++i) value[at + i] = static_cast<unsigned char>(word >> (8 * i));
  };
  put(0, VERSION, 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    put(4 + i * 8, entries[i].tag, 2);
    put(6 + i * 8, entries[i].perm, 2);
    put(8 + i * 8, UNDEFINED_ID, 4);
  }
  (void)::setxattr(folder.c_str(), "system.posix_acl_default", value.data(), value.size(), 0);
#else
  (void)folder;
#endif
}

void share_entry_with_group(const std::filesystem::path& path) noexcept {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    (void)::chmod(path.c_str(), GROUP_SHARED_FOLDER_MODE);
    give_group_write_to_new_entries(path);
  } else if (S_ISREG(status.st_mode)) {
    mode_t mode = (status.st_mode & 0770) | GROUP_READ_WRITE_MODE;
    (void)::chmod(path.c_str(), mode);
  }
}
}  // namespace
#endif

void share_tree_with_group(const std::filesystem::path& folder) noexcept {
#ifndef _WIN32
  share_entry_with_group(folder);
  std::error_code error;
  std::filesystem::recursive_directory_iterator entries(folder, error), end;
  for (; !error && entries != end; entries.increment(error)) share_entry_with_group(entries->path());
#else
  (void)folder;
#endif
}

}  // namespace vyn_sync::platform
