/*
 * Turns project and version names into safe path segments and supplies the default behaviour of a
 * storage. Each layout level takes its first non-empty name, which is sanitised before use. The
 * batch questions are answered by asking the virtual location_exists once per location, so a
 * storage that overrides just that method gets working batches too. The optional features, resume
 * files and local copies, report themselves as not offered, and their actions throw.
 */
#include "vyn_sync/storage/storage_strategy.hpp"

#include <stdexcept>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// Takes an unsigned char because the bytes of a UTF-8 letter may be negative as plain char and
// would then pass for control characters.
bool is_unsafe_in_segment(unsigned char c) {
  static constexpr std::string_view RESERVED = "<>:\"\\|?*/";
  return c < 32 || RESERVED.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view strip_spaces_and_dots(std::string_view text) {
  auto first = text.find_first_not_of(" .");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" .");
  return text.substr(first, last - first + 1);
}

// Returns a reference to one of its arguments, so both must outlive the result; the callers below
// pass fields of the project or version.
const std::string& first_non_empty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// Slashes are dropped so that the suffix cannot add a path level. "zap17" gives ".zap17", and an
// empty extension stays empty rather than becoming a lone dot.
std::string extension_suffix(const std::string& file_extension) {
  std::string extension;
  for (char c : file_extension) {
    if (c != '/' && c != '\\') extension += c;
  }
  extension = trim(extension);
  if (!extension.empty() && extension.front() != '.') extension.insert(extension.begin(), '.');
  return extension;
}

}  // namespace

std::string sanitize_storage_part(std::string_view value, std::string_view fallback) {
  std::string text = trim(value);
  for (char& c : text) {
    if (is_unsafe_in_segment(static_cast<unsigned char>(c))) c = '_';
  }
  std::string_view stripped = strip_spaces_and_dots(text);
  return std::string(stripped.empty() ? fallback : stripped);
}

StorageLayoutParts storage_layout_parts(const ProjectData& project, const ProjectVersion& version) {
  StorageLayoutParts parts;
  parts.project_folder = sanitize_storage_part(first_non_empty(project.name, project.id), "unknown_project");
  parts.version_folder = sanitize_storage_part(first_non_empty(version.version, version.id), "unknown_version");
  const std::string& name = first_non_empty(version.file_name, first_non_empty(version.id, version.version));
  parts.file_name = sanitize_storage_part(name, "unknown_version");
  // Runs after sanitising, so "Line2" with the extension "zap17" is stored as "Line2.zap17", and a
  // name already holding a dot is left alone.
  if (parts.file_name.find('.') == std::string::npos) parts.file_name += extension_suffix(version.file_extension);
  return parts;
}

// A storage that does not override this owns nothing.
bool StorageStrategy::owns_location(const std::string&) const { return false; }

bool StorageStrategy::location_exists(const std::string&) const { return false; }

std::vector<bool> StorageStrategy::locations_exist(const std::vector<std::string>& locations) const {
  std::vector<bool> exist;
  exist.reserve(locations.size());
  for (const auto& location : locations) exist.push_back(location_exists(location));
  return exist;
}

std::vector<StoredFileState> StorageStrategy::stored_file_states(const std::vector<ExpectedFile>& files) const {
  std::vector<StoredFileState> states;
  states.reserve(files.size());
  for (const auto& file : files)
    states.push_back(location_exists(file.location) ? StoredFileState::whole : StoredFileState::missing);
  return states;
}

// With 1000 bytes expected, 900 found is wrong_size. An expected size of 0 or below counts as
// unknown; testing that first also keeps a negative number from turning into a huge unsigned one
// in the comparison.
StoredFileState stored_file_state(std::optional<std::uint64_t> found_size, std::int64_t expected_size) {
  if (!found_size) return StoredFileState::missing;
  bool size_known = expected_size > 0;
  return size_known && *found_size != static_cast<std::uint64_t>(expected_size) ? StoredFileState::wrong_size
                                                                                : StoredFileState::whole;
}

std::string StorageStrategy::save_version_from_local_path(const ProjectData& project, const ProjectVersion& version,
                                                          const std::filesystem::path& local_path) {
  // The source lives just for this call, so save_version_stream has to finish reading before it
  // returns.
  FileChunkSource chunks(local_path);
  return save_version_stream(project, version, chunks);
}

// The empty path is how a caller learns that there is nothing to resume; store_resumed_file below
// throws for a caller that goes on regardless.
std::filesystem::path StorageStrategy::resume_file_path(const ProjectData&, const ProjectVersion&) const { return {}; }

std::string StorageStrategy::store_resumed_file(const ProjectData&, const ProjectVersion&,
                                                const std::filesystem::path&) {
  throw std::logic_error("This storage keeps no resume files");
}

bool StorageStrategy::offers_materialize_version_location() const { return false; }

std::string StorageStrategy::materialize_version_location(const std::string&, const std::filesystem::path&) {
  throw std::logic_error("This storage keeps its versions as local files");
}

}  // namespace vyn_sync
