#include "vyn_sync/engine/checkout/sandbox_files.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "vyn_sync/crypto/digest.hpp"
#include "vyn_sync/engine/checkout/ide_file_rules.hpp"
#include "vyn_sync/platform/file_names.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

bool wanted(const fs::path& file_name, TransientFiles transient) {
  bool is_transient = is_transient_file_name(platform::native_utf8(file_name));
  switch (transient) {
    case TransientFiles::excluded: return !is_transient;
    case TransientFiles::only: return is_transient;
    case TransientFiles::included: break;
  }
  return true;
}

}  // namespace

std::vector<fs::path> list_sandbox_files(const fs::path& folder, TransientFiles transient) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.is_symlink() && wanted(entry.path().filename(), transient))
      files.push_back(entry.path().lexically_relative(folder));
  }
  std::sort(files.begin(), files.end(), platform::path_components_less);
  return files;
}

std::vector<fs::path> transient_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_directory() && is_transient_file_name(platform::native_utf8(entry.path().filename())))
      files.push_back(entry.path());
  }
  return files;
}

namespace {

// One manifest object before and after hashing; `path` is the text the
// manifest holds (bytes that are not UTF-8 already replaced).
struct ManifestEntry {
  std::string path;
  std::uintmax_t size = 0;
  std::string sha256;
};

std::string manifest_path_text(const fs::path& relative) {
  auto text =
      nlohmann::json(platform::generic_utf8(relative)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(text).get<std::string>();
}

std::vector<ManifestEntry> unhashed_entries(const fs::path& folder, const std::vector<fs::path>& files) {
  std::vector<ManifestEntry> entries;
  entries.reserve(files.size());
  for (const auto& relative : files)
    entries.push_back({manifest_path_text(relative), fs::file_size(folder / relative), ""});
  return entries;
}

// Written entry by entry rather than through a document of every entry: the
// same text (compact, keys in sorted order, non-ASCII escaped) at a fraction
// of the memory for a sandbox of many files.
std::string manifest_text(const std::vector<ManifestEntry>& entries) {
  auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(-1, ' ', true); };
  std::string text = "[";
  for (const auto& entry : entries) {
    if (text.size() > 1) text += ',';
    text += "{\"path\":" + quoted(entry.path) + ",\"sha256\":" + quoted(entry.sha256) +
            ",\"size\":" + std::to_string(entry.size) + "}";
  }
  return text + "]";
}

// Whether a baseline object names the same path and size, so that only its
// digest is left to compare.
bool same_path_and_size(const nlohmann::json& baseline_entry, const ManifestEntry& entry) {
  if (!baseline_entry.is_object()) return false;
  auto path = baseline_entry.find("path");
  auto size = baseline_entry.find("size");
  return path != baseline_entry.end() && path->is_string() && *path == entry.path && size != baseline_entry.end() &&
         size->is_number_unsigned() && size->get<std::uintmax_t>() == entry.size;
}

}  // namespace

std::string build_manifest_text(const fs::path& folder) {
  auto files = list_sandbox_files(folder);
  auto entries = unhashed_entries(folder, files);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].sha256 = sha256_file(folder / files[i]);
  return manifest_text(entries);
}

bool manifest_differs(const fs::path& folder, const std::string& baseline) {
  auto files = list_sandbox_files(folder);
  auto entries = unhashed_entries(folder, files);
  // Paths and sizes first: a file added, removed, moved or resized is a
  // change found without reading a byte. Each baseline object is checked as
  // soon as it is parsed and then dropped, so only its digest is kept.
  using Event = nlohmann::json::parse_event_t;
  std::vector<std::string> baseline_digests;
  bool differs = false;
  auto check_entry = [&](int depth, Event event, nlohmann::json& value) {
    if (depth != 1 || event == Event::key || event == Event::object_start || event == Event::array_start) return true;
    const size_t index = baseline_digests.size();
    if (differs || event != Event::object_end || index >= entries.size() ||
        !same_path_and_size(value, entries[index])) {
      differs = true;
      return false;
    }
    auto digest = value.find("sha256");
    baseline_digests.push_back(digest != value.end() && digest->is_string() ? digest->get<std::string>() : "");
    return false;
  };
  auto parsed = nlohmann::json::parse(baseline, check_entry, false);
  if (differs || !parsed.is_array() || baseline_digests.size() != entries.size()) return true;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].sha256 = sha256_file(folder / files[i]);
    if (entries[i].sha256 != baseline_digests[i]) return true;
  }
  // Everything matched; the text decides, as it always has.
  return manifest_text(entries) != baseline;
}

std::string sandbox_fingerprint(const fs::path& folder) {
  std::string listing;
  for (const auto& relative : list_sandbox_files(folder)) {
    fs::path file = folder / relative;
    listing += platform::generic_utf8(relative) + '\0' + std::to_string(fs::file_size(file)) + '\0' +
               std::to_string(fs::last_write_time(file).time_since_epoch().count()) + '\n';
  }
  return sha256_hex(listing);
}

}  // namespace vyn_sync
