/*
 * Fills a new folder from a version's file, folder or archive, and later turns that folder back
 * into one file to upload. `create_checkout` picks a free folder, creates and fills it, and
 * returns a state object holding the baseline manifest. The methods that take a checkout work from
 * that state, since the manager itself keeps just its root folder and logger. `has_changes`,
 * `assert_ready_for_checkin` and `create_checkin_artifact` do not call one another, so the caller
 * decides their order.
 */
#include "vyn_sync/engine/checkout/project_sandbox.hpp"

#include <algorithm>
#include <stdexcept>

#include "vyn_sync/engine/checkout/ide_file_rules.hpp"
#include "vyn_sync/engine/checkout/sandbox_files.hpp"
#include "vyn_sync/engine/checkout/zip_archive.hpp"
#include "vyn_sync/platform/file_modes.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/tree_removal.hpp"
#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

constexpr size_t LOCK_FILES_SHOWN = 3;

// A name as one folder level: separators replaced, trimmed, never "." or "..".
std::string safe_folder_name(const std::string& name, const char* label) {
  // Separators are replaced before the checks, so "../x" turns into the harmless single level
  // ".._x". Trimming must also come first: " .. " becomes ".." and is then refused.
  std::string safe = name;
  std::replace(safe.begin(), safe.end(), '/', '_');
  std::replace(safe.begin(), safe.end(), '\\', '_');
  safe = trim(safe);
  if (safe.empty() || safe == "." || safe == "..")
    throw InvalidArgument(std::string("Sandbox ") + label + " is required");
  return safe;
}

// The source's file name; a folder given with a trailing separator keeps its own name.
fs::path source_name(const fs::path& source) {
  // For "/data/v1/" `filename()` is empty and `parent_path()` is "/data/v1", which gives "v1".
  return source.filename().empty() ? source.parent_path().filename() : source.filename();
}

bool is_archive_of(const fs::path& file, const std::string& ide_text) {
  // Both tests must pass. A ZIP file without a matching suffix, or a matching suffix on other
  // content, is handled as a plain file at checkout and at check-in alike.
  return extension_matches_any(platform::native_utf8(file.filename()), archive_suffixes(ide_text)) &&
         is_zip_archive(file);
}

std::vector<std::string> sorted_texts(std::vector<fs::path> paths) {
  // Sorted as paths before the conversion, so the order goes by path components and not by the
  // characters of the whole text.
  std::sort(paths.begin(), paths.end(), platform::path_components_less);
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(platform::native_utf8(path));
  return texts;
}

std::string lock_files_message(const std::vector<std::string>& files) {
  std::string message = CHECKIN_LOCK_FILES_MESSAGE;
  // With five files the first three are listed, followed by "; ... and 2 more".
  for (size_t i = 0; i < std::min(files.size(), LOCK_FILES_SHOWN); ++i) {
    if (i > 0) message += "; ";
    message += files[i];
  }
  if (files.size() > LOCK_FILES_SHOWN)
    message += "; ... and " + std::to_string(files.size() - LOCK_FILES_SHOWN) + " more";
  return message;
}

// Whether `path` names an entry below `folder` (not `folder` itself), with
// symbolic links resolved in every level above the entry; the entry itself
// is not followed, since removing a link removes only the link.
bool lies_strictly_inside(const fs::path& folder, const fs::path& path) {
  // A relative path would be resolved against the process's current directory, so it proves
  // nothing about the folder.
  if (path.empty() || !path.is_absolute()) return false;
  fs::path entry = path.lexically_normal();
  // "/c/p/1/" has an empty last component; stepping to the parent gives "/c/p/1", so that the
  // entry's own name is compared below.
  if (!entry.has_filename()) entry = entry.parent_path();
  if (entry.filename() == "..") return false;
  // With folder "/c", the path "/c/p/1" gives "p/1" and passes, "/c" itself gives "." and "/x"
  // gives "../x", which both fail. Resolving the parent means a linked level that leads out of the
  // folder shows up as "..".
  auto relative =
      (fs::weakly_canonical(entry.parent_path()) / entry.filename()).lexically_relative(fs::weakly_canonical(folder));
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

ProjectSandboxManager::ProjectSandboxManager(fs::path checkouts_dir, Logger logger)
    : checkouts_dir_(std::move(checkouts_dir)), logger_(std::move(logger)) {
  fs::create_directories(checkouts_dir_);
}

ProjectCheckoutState ProjectSandboxManager::create_checkout(const ProjectData& project, const ProjectVersion& version,
                                                            const std::string& source_location,
                                                            const std::string& lock_message,
                                                            const std::string& created_at, const std::string& vendor_id,
                                                            const std::string& ide_config_id) const {
  fs::path source = platform::path_from_utf8(source_location);
  if (!fs::exists(source)) throw std::runtime_error("Version artifact not found: " + source_location);
  fs::path sandbox = _choose_sandbox_folder(project, version);
  // The parent is made separately because `create_directory` makes a single level. Its false
  // result for an existing folder is what stops the later of two calls that chose the same free
  // name.
  fs::create_directories(sandbox.parent_path());
  if (!fs::create_directory(sandbox))
    throw fs::filesystem_error("Sandbox folder already exists", sandbox, std::make_error_code(std::errc::file_exists));
  _fill_sandbox(sandbox, source, ide_text(project.ide, project.ide_version));
  // Members of the service's group check out and edit as themselves.
  platform::share_tree_with_group(sandbox);

  ProjectCheckoutState checkout;
  checkout.project_id = project.id;
  checkout.project_name = project.name;
  checkout.base_version_id = version.id;
  checkout.base_version = version.version;
  // Check-in looks at this source again to decide the shape of the upload, so the location has to
  // stay valid while the checkout lives.
  checkout.source_location = source_location;
  checkout.sandbox_root = platform::native_utf8(sandbox);
  checkout.open_path = resolve_open_path(sandbox, project.ide, project.ide_version);
  checkout.ide_type = project.ide;
  checkout.ide_version = project.ide_version;
  checkout.vendor_id = vendor_id;
  checkout.ide_config_id = ide_config_id;
  checkout.lock_message = lock_message;
  // Must come after filling and before anyone edits the sandbox: whatever is on disk at this point
  // counts as unchanged from now on.
  checkout.baseline_manifest = build_manifest(sandbox);
  checkout.created_at = created_at;
  checkout.updated_at = created_at;
  logger_.debug("Created checkout sandbox %s for project %s version %s", checkout.sandbox_root, project.id, version.id);
  return checkout;
}

fs::path ProjectSandboxManager::_choose_sandbox_folder(const ProjectData& project,
                                                       const ProjectVersion& version) const {
  // The folder is named after the project's name, not its id, so projects with equal names share
  // it. Names that differ just in a replaced separator, such as "a/b" and "a_b", do so too. The
  // counter below keeps their sandboxes apart.
  fs::path project_folder = checkouts_dir_ / platform::path_from_utf8(safe_folder_name(project.name, "project name"));
  std::string version_name = safe_folder_name(version.version, "version name");
  fs::path candidate = project_folder / platform::path_from_utf8(version_name);
  // If "1.0" and "1.0-2" exist, the result is "1.0-3". `symlink_status` does not follow links, so
  // a link whose target is gone still counts as taken. The name is free only at the time of the
  // test; `create_checkout` settles a race.
  for (int counter = 2; fs::exists(fs::symlink_status(candidate)); ++counter)
    candidate = project_folder / platform::path_from_utf8(version_name + "-" + std::to_string(counter));
  return candidate;
}

void ProjectSandboxManager::_fill_sandbox(const fs::path& sandbox, const fs::path& source,
                                          const std::string& ide_text) const {
  // A folder becomes one level inside the sandbox, while an archive's content goes directly into
  // it. Check-in depends on this layout when it packs the sandbox again.
  if (fs::is_directory(source))
    copy_tree_keeping_times(source, sandbox / source_name(source));
  else if (is_archive_of(source, ide_text))
    extract_zip_archive(source, sandbox);
  else
    copy_file_keeping_times(source, sandbox / source.filename());
}

std::string ProjectSandboxManager::resolve_open_path(const fs::path& sandbox_root, const std::string& ide_type,
                                                     const std::string& ide_version) const {
  std::vector<fs::path> files = list_sandbox_files(sandbox_root, TransientFiles::included);
  if (files.empty()) return platform::native_utf8(sandbox_root);
  // The outer loop runs over the extensions, so their order outranks path order: with ".p" tried
  // before ".q", the files "a.q" and "b.p" give "b.p".
  for (const auto& extension : open_file_extensions(ide_text(ide_type, ide_version))) {
    auto match = std::find_if(files.begin(), files.end(), [&](const fs::path& file) {
      return extension_matches(platform::native_utf8(file.filename()), extension);
    });
    if (match != files.end()) return platform::native_utf8(sandbox_root / *match);
  }
  return (sandbox_root / files.front()).string();
}

std::string ProjectSandboxManager::build_manifest(const fs::path& folder) const { return build_manifest_text(folder); }

bool ProjectSandboxManager::has_changes(const ProjectCheckoutState& checkout) const {
  fs::path sandbox = platform::path_from_utf8(checkout.sandbox_root);
  if (!fs::is_directory(sandbox)) return false;
  // The comparison leaves out transient files, so an IDE lock file appearing in the sandbox is not
  // a change.
  return manifest_differs(sandbox, checkout.baseline_manifest);
}

std::vector<std::string> ProjectSandboxManager::find_transient_sandbox_files(
    const ProjectCheckoutState& checkout) const {
  fs::path sandbox = platform::path_from_utf8(checkout.sandbox_root);
  std::vector<std::string> files;
  // The listing is empty for a missing folder, so no check is needed here. The listed paths are
  // relative and are joined to the sandbox again.
  for (const auto& relative : list_sandbox_files(sandbox, TransientFiles::only))
    files.push_back(platform::native_utf8(sandbox / relative));
  return files;
}

std::vector<std::string> ProjectSandboxManager::find_blocking_sandbox_lock_files(
    const ProjectCheckoutState& checkout) const {
  fs::path sandbox = platform::path_from_utf8(checkout.sandbox_root);
  if (!fs::is_directory(sandbox)) return {};
  std::vector<fs::path> files = transient_files_in(sandbox);
  fs::path open_path = platform::path_from_utf8(checkout.open_path);
  // The open file may lie in a subfolder, for instance when a folder was checked out, and an IDE's
  // lock files beside it would be missed by the search above. When its folder is the sandbox
  // itself the second search is skipped, or the same files would be listed twice. Both paths given
  // to `equivalent` exist by now, which it needs to give an answer.
  if (!checkout.open_path.empty() && fs::is_regular_file(open_path) &&
      !fs::equivalent(open_path.parent_path(), sandbox)) {
    std::vector<fs::path> beside_open_file = transient_files_in(open_path.parent_path());
    files.insert(files.end(), beside_open_file.begin(), beside_open_file.end());
  }
  return sorted_texts(std::move(files));
}

void ProjectSandboxManager::assert_ready_for_checkin(const ProjectCheckoutState& checkout) const {
  std::vector<std::string> blocking = find_blocking_sandbox_lock_files(checkout);
  if (!blocking.empty()) throw std::runtime_error(lock_files_message(blocking));
}

void ProjectSandboxManager::delete_checkout(const ProjectCheckoutState& checkout) const {
  fs::path sandbox = platform::path_from_utf8(checkout.sandbox_root);
  // The path comes back from the project database: never let it name
  // anything but a sandbox, whatever the row holds.
  if (!lies_strictly_inside(checkouts_dir_, sandbox)) {
    throw std::runtime_error("Refusing to delete a sandbox outside the checkouts folder: " + checkout.sandbox_root);
  }
  remove_tree(sandbox);
}

std::string ProjectSandboxManager::create_checkin_artifact(const ProjectCheckoutState& checkout,
                                                           const fs::path& output_dir) const {
  fs::path sandbox = platform::path_from_utf8(checkout.sandbox_root);
  if (!fs::is_directory(sandbox)) throw std::runtime_error("Checkout sandbox not found: " + checkout.sandbox_root);
  fs::create_directories(output_dir);
  fs::path source = platform::path_from_utf8(checkout.source_location);
  fs::path upload_path = output_dir / source_name(source);
  // Clears a file left by an earlier packing into the same output folder; a missing file is no
  // error here.
  fs::remove(upload_path);

  // The shape is judged from the source as it is now, by the same test that `_fill_sandbox` used,
  // and not from anything recorded at checkout.
  if (is_archive_of(source, ide_text(checkout.ide_type, checkout.ide_version))) {
    _write_zip_from_sandbox(sandbox, upload_path);
    return platform::native_utf8(upload_path);
  }
  // The sandbox holds the copied folder as a level of its own, so the packed relative paths begin
  // with the source folder's name.
  if (fs::is_directory(source)) {
    upload_path.replace_extension(".zip");
    _write_zip_from_sandbox(sandbox, upload_path);
    return platform::native_utf8(upload_path);
  }
  return platform::native_utf8(_pack_plain_file(checkout, upload_path));
}

fs::path ProjectSandboxManager::_pack_plain_file(const ProjectCheckoutState& checkout,
                                                 const fs::path& upload_path) const {
  fs::path sandbox = platform::path_from_utf8(checkout.sandbox_root);
  // `upload_path` carries the source's file name, which is also the name `_fill_sandbox` gave the
  // copy.
  fs::path same_name = sandbox / upload_path.filename();
  fs::path chosen = same_name;
  // A link under the expected name is not accepted, in line with the file listing, which skips
  // links. If "a.x" was renamed to "b.x" and is the sole non-transient file left, it is uploaded
  // as "a.x". With no candidate or with several, the choice would be a guess, so the call fails.
  if (!fs::is_regular_file(fs::symlink_status(same_name))) {
    std::vector<fs::path> candidates = list_sandbox_files(sandbox);
    if (candidates.size() != 1) throw std::runtime_error("Cannot identify single checkout file to upload");
    chosen = sandbox / candidates.front();
  }
  copy_file_keeping_times(chosen, upload_path);
  return upload_path;
}

void ProjectSandboxManager::_write_zip_from_sandbox(const fs::path& sandbox, const fs::path& output) const {
  // The default listing leaves out IDE lock files and links, so neither reaches the archive.
  write_zip_archive(output, sandbox, list_sandbox_files(sandbox));
}

}  // namespace vyn_sync
