#include "vyn_sync/storage/smb/smb_configuration.hpp"

// Windows: smb_context_windows.cpp.
#ifndef _WIN32

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/storage/smb/smb_errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// The library's name cache is one database file per process that its
// threads would share without a lock of their own, so it is kept off: its
// folders point below a plain file, where no database can be opened, and
// every connect resolves the server's name afresh.
void write_private_configuration(const std::filesystem::path& configuration, const std::filesystem::path& folder) {
  const auto blocker = folder / "no-shared-caches";
  std::ofstream(blocker) << "";
  const auto nowhere = (blocker / "none").string();
  std::ofstream(configuration) << "[global]\n"
                               << "lock directory = " << nowhere << "\n"
                               << "cache directory = " << nowhere << "\n"
                               << "state directory = " << nowhere << "\n";
}

// Replacing the value of an existing variable does not move the environment,
// so a thread reading it meanwhile at worst sees the private folder; for the
// same reason a HOME that was unset stays set to the private folder (adding
// and removing variables would move it).
class PrivateConfigurationHome {
 public:
  PrivateConfigurationHome() {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", private_folder().c_str(), 1);
  }
  ~PrivateConfigurationHome() {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
  }
  PrivateConfigurationHome(const PrivateConfigurationHome&) = delete;
  PrivateConfigurationHome& operator=(const PrivateConfigurationHome&) = delete;

 private:
  // Made on first use and removed when the process ends; remade when a
  // clean-up of the temporary folder took it meanwhile.
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string name = (std::filesystem::temp_directory_path() / "vyn-smbclient-XXXXXX").string();
      if (!mkdtemp(name.data())) throw SmbError(errno, "Could not prepare the SMB client configuration");
      path = name;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const std::filesystem::path& private_folder() {
    static const Folder folder;
    const auto configuration = folder.path / ".smb" / "smb.conf";
    if (!std::filesystem::exists(configuration)) {
      std::filesystem::create_directories(configuration.parent_path());
      write_private_configuration(configuration, folder.path);
    }
    return folder.path;
  }

  std::optional<std::string> saved_home_;
};

void forward_library_log(void*, int level, const char* message) {
  Logger().debug("libsmbclient [%d]: %s", level, trim(message ? message : ""));
}

// The library asks the keeper for no credentials, since it never connects.
void no_credentials(SMBCCTX*, const char*, const char*, char*, int, char*, int, char*, int) {}

SMBCCTX* new_context_reading_configuration(const SmbLibrary& library) {
  PrivateConfigurationHome private_home;
  return library.smbc_new_context();
}

// The context that keeps the library's configuration read; made once, never
// freed. Null when the library cannot make one (then the next context tries).
SMBCCTX* keep_configuration_read(const SmbLibrary& library) {
  static SMBCCTX* keeper = nullptr;
  if (keeper) return keeper;
  SMBCCTX* context = new_context_reading_configuration(library);
  if (!context) return nullptr;
  library.smbc_setLogCallback(context, nullptr, forward_library_log);
  library.smbc_setDebug(context, 0);
  library.smbc_setFunctionAuthDataWithContext(context, no_credentials);
  if (!library.smbc_init_context(context)) {
    library.smbc_free_context(context, 1);
    return nullptr;
  }
  return keeper = context;
}

}  // namespace

SMBCCTX* new_privately_configured_context(const SmbLibrary& library) {
  SMBCCTX* context = nullptr;
  if (library.runs_calls_in_parallel && keep_configuration_read(library)) {
    context = library.smbc_new_context();
  } else {
    context = new_context_reading_configuration(library);
    if (context) library.smbc_setLogCallback(context, nullptr, forward_library_log);
  }
  if (context) library.smbc_setDebug(context, 0);
  return context;
}

void prepare_smb_client() noexcept {
  try {
    const SmbLibrary& library = smb_library();
    std::lock_guard lock(smb_library_mutex());
    if (library.runs_calls_in_parallel) keep_configuration_read(library);
  } catch (const std::exception& error) {
    Logger().debug("SMB client not prepared: %s", error.what());
  }
}

}  // namespace vyn_sync

#endif
