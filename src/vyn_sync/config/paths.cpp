/*
 * Works out the config file, data folder and logs folder as one value. A given home folder wins,
 * then the system's own layout applies. The environment is read in one place and passed on as
 * arguments, so the rules themselves can be run for either system on any machine.
 */
#include "vyn_sync/config/paths.hpp"

#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

ServicePaths::ServicePaths(std::filesystem::path config_path, std::filesystem::path data_dir,
                           std::filesystem::path logs_dir)
    : config_path_(std::move(config_path)), data_dir_(std::move(data_dir)), logs_dir_(std::move(logs_dir)) {}

ServicePaths ServicePaths::from_base_dir(const std::filesystem::path& base_dir) {
  return ServicePaths(base_dir / CONFIG_FILENAME, base_dir / DATA_DIR_NAME, base_dir / LOGS_DIR_NAME);
}

ServicePaths ServicePaths::made_absolute() const {
  // Normalising works on the text and does not resolve symbolic links: "a/../data" under "/srv"
  // becomes "/srv/data".
  return ServicePaths(std::filesystem::absolute(config_path_).lexically_normal(),
                      std::filesystem::absolute(data_dir_).lexically_normal(),
                      std::filesystem::absolute(logs_dir_).lexically_normal());
}

ServicePaths ServicePaths::default_for(const std::optional<std::string>& service_home,
                                       const std::optional<std::string>& program_data, bool windows) {
  if (service_home) {
    auto home = trim(*service_home);
    // A blank value falls through to the system layout; otherwise it would give paths relative to
    // the current folder.
    if (!home.empty()) return from_base_dir(platform::path_from_utf8(home));
  }
  if (windows) {
    // Joined as text with an explicit backslash, because the path operator would insert "/" when
    // `windows` is passed as true on another system.
    auto base = platform::native_utf8(platform::windows_program_data_base(program_data)) + "\\";
    return ServicePaths(platform::path_from_utf8(base + CONFIG_FILENAME),
                        platform::path_from_utf8(base + DATA_DIR_NAME), platform::path_from_utf8(base + LOGS_DIR_NAME));
  }
  auto layout = platform::linux_default_layout();
  return ServicePaths(layout.config_path, layout.data_dir, layout.logs_dir);
}

ServicePaths ServicePaths::default_paths() {
  return default_for(platform::get_env(SERVICE_HOME_ENV_VAR), platform::get_env(WINDOWS_PROGRAM_DATA_ENV_VAR),
                     platform::is_windows());
}

}  // namespace vyn_sync
