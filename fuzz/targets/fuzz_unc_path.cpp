// UNC path parsing and remote path normalisation on any text.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vyn_sync/storage/smb/smb_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto location = vyn_sync::parse_unc_path(text);
    // Every operation normalises the remote path: the result is stable and
    // no ".." is left that could climb out of the share.
    const std::string normal = vyn_sync::normalize_smb_remote_path(location.remote_path);
    if (vyn_sync::normalize_smb_remote_path(normal) != normal) __builtin_trap();
    if (("/" + normal + "/").find("/../") != std::string::npos) __builtin_trap();
  } catch (const std::invalid_argument&) {
  }
  (void)vyn_sync::normalize_smb_remote_path(text);
  (void)vyn_sync::split_qualified_username(text);
  return 0;
}
