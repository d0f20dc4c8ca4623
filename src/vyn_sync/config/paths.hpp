// Where the system keeps its files on this machine. A pure value: computing it
// reads environment variables only and creates nothing. The service and the
// command line compute it independently and must agree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vyn_sync {

inline constexpr const char* APP_DIR_NAME = "sync-client";
inline constexpr const char* CONFIG_FILENAME = "config.yaml";
inline constexpr const char* DATA_DIR_NAME = "data";
inline constexpr const char* LOGS_DIR_NAME = "logs";
inline constexpr const char* PROJECT_DB_FILENAME = "project_sync.db";
inline constexpr const char* CREDENTIALS_DB_FILENAME = "credentials.db";
inline constexpr const char* PROTECTED_MACHINE_KEY_FILENAME = "protected_machine_key.bin";
inline constexpr const char* IPC_TOKEN_FILENAME = "ipc-token";
inline constexpr const char* LOGGING_PUBLIC_KEY_FILENAME = "logging_public_key.b64";
inline constexpr const char* SERVICE_HOME_ENV_VAR = "SYNC_CLIENT_HOME";
inline constexpr const char* WINDOWS_PROGRAM_DATA_ENV_VAR = "ProgramData";
inline constexpr const char* WINDOWS_APP_DIR_NAME = "Sync Client";

class ServicePaths {
 public:
  ServicePaths(std::filesystem::path config_path, std::filesystem::path data_dir, std::filesystem::path logs_dir);

  // The machine's layout: SYNC_CLIENT_HOME when set (trimmed, not blank),
  // else the Windows ProgramData layout or the Linux system directories.
  static ServicePaths default_paths();
  // Same rules with the environment and system given explicitly (tests).
  static ServicePaths default_for(const std::optional<std::string>& service_home,
                                  const std::optional<std::string>& program_data, bool windows);
  static ServicePaths from_base_dir(const std::filesystem::path& base_dir);

  // The same layout with every path made absolute against the current
  // folder (the one place that reads more than the environment). The service
  // works with these: a path it later resolves, such as a sandbox it checks
  // before deleting, must compare equal to the layout it came from.
  ServicePaths made_absolute() const;

  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& logs_dir() const { return logs_dir_; }

  std::filesystem::path project_db_path() const { return data_dir_ / PROJECT_DB_FILENAME; }
  std::filesystem::path credentials_db_path() const { return data_dir_ / CREDENTIALS_DB_FILENAME; }
  std::filesystem::path protected_machine_key_path() const { return data_dir_ / PROTECTED_MACHINE_KEY_FILENAME; }
  std::filesystem::path checkouts_dir() const { return data_dir_ / "checkouts"; }
  std::filesystem::path uploads_dir() const { return data_dir_ / "uploads"; }
  std::filesystem::path ipc_token_path() const { return data_dir_ / IPC_TOKEN_FILENAME; }
  std::filesystem::path logging_public_key_path() const { return data_dir_ / LOGGING_PUBLIC_KEY_FILENAME; }

  bool operator==(const ServicePaths&) const = default;

 private:
  std::filesystem::path config_path_;
  std::filesystem::path data_dir_;
  std::filesystem::path logs_dir_;
};

}  // namespace vyn_sync
