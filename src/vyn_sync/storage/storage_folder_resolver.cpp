/*
 * Answers whether a folder exists and really lies in the storage folder by working up its path:
 * each folder is resolved through its parent until the root or a link is reached, where the file
 * system gives the real path. Answers are remembered on the way back, failures included, so a
 * folder created later stays absent for the same object. The kind of an entry comes from a single
 * look-up or from its parent's listing, and both routes feed the same decision.
 */
#include "vyn_sync/storage/storage_folder_resolver.hpp"

#include <filesystem>
#include <system_error>

namespace vyn_sync {

namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

// The path as text without a trailing separator (the root stays "/").
std::string clean(const std::string& path) {
  // Normalising "/srv/data/." leaves "/srv/data/", hence the loop after it; the prefix test below
  // needs a folder without the trailing "/".
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The character after the prefix must be "/": "/srv/data2" starts with "/srv/data" but is not
// inside it. The root is handled apart because it already ends in that "/".
bool is_same_or_inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path.front() == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Follows every link in the path; a missing folder or a broken link gives nothing instead of an
// exception.
std::optional<std::string> canonical(const std::string& folder) {
  std::error_code error;
  fs::path real = fs::canonical(folder, error);
  return error ? std::nullopt : std::optional(real.string());
}

}  // namespace

bool is_plain_absolute_path(const std::string& text) {
  if (!platform::SLASH_ROOTED_ABSOLUTE_PATHS || text.empty() || text.front() != '/') return false;
  if (text.size() > 1 && text.back() == '/') return false;
  if (text.find("//") != std::string::npos) return false;
  // Compares whole components, so "/a/../b" is refused at its second one while a name such as
  // "..a" passes. The root alone has no component and is accepted.
  for (std::size_t start = 1; start < text.size();) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

StorageFolderResolver::StorageFolderResolver(const std::string& listed_root, const std::string& resolved_base)
    : listed_root_(clean(listed_root)), resolved_base_(clean(resolved_base)) {}

// An empty text is taken as the root, which is what cutting the name off "/file" leaves. A folder
// that exists elsewhere gives false just as a missing one does.
bool StorageFolderResolver::in_storage(const std::string& folder) {
  const auto& found = resolve(folder.empty() ? "/" : folder);
  return found && found->in_storage;
}

const std::optional<StorageFolderResolver::Folder>& StorageFolderResolver::resolve(const std::string& folder) {
  if (auto found = known_.find(folder); found != known_.end()) return found->second;
  std::optional<Folder> result;
  // Recurses through resolve_uncached into the parent, which is therefore stored before this
  // folder is.
  if (auto real = resolve_uncached(folder)) result = Folder{*real, is_same_or_inside(*real, resolved_base_)};
  return known_.emplace(folder, std::move(result)).first->second;
}

std::optional<std::string> StorageFolderResolver::resolve_uncached(const std::string& folder) {
  if (folder == "/") return canonical(folder);
  auto slash = folder.rfind('/');
  // For "/srv" the slash is at 0 and the text before it is empty, so the parent is written out as
  // "/".
  std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  std::string name = folder.substr(slash + 1);
  EntryKind kind = kind_of(folder, parent, name);
  // A link may lead anywhere, so the file system resolves it. A plain folder just adds its name to
  // the parent's real path: with "/srv/data" linked to "/mnt/disk", "/srv/data/A" becomes
  // "/mnt/disk/A".
  if (kind == EntryKind::link) return canonical(folder);
  if (kind != EntryKind::folder) return std::nullopt;
  // Node-based map: the reference stays valid while more folders are added.
  const auto& real_parent = resolve(parent);
  return real_parent ? std::optional(join(real_parent->real, name)) : std::nullopt;
}

EntryKind StorageFolderResolver::kind_of(const std::string& folder, const std::string& parent,
                                         const std::string& name) {
  // A folder is listed from its second look-up on: a look-up of one name
  // (the project's folder in the storage folder) costs less than listing
  // every sibling.
  if (is_same_or_inside(parent, listed_root_) && ++lookups_[parent] > 1) {
    // Without a listing the single look-up below still answers, so an unreadable parent does not
    // make its entries count as missing.
    if (const auto* entries = listing(parent)) {
      auto entry = entries->find(name);
      return entry == entries->end() ? EntryKind::missing : entry->second;
    }
  }
  return platform::entry_kind_no_follow(folder);
}

// The slot is made before reading, so a listing that failed stays empty and is not tried again.
const std::map<std::string, EntryKind>* StorageFolderResolver::listing(const std::string& folder) {
  auto [slot, fresh] = listings_.try_emplace(folder);
  if (fresh) {
    std::map<std::string, EntryKind> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end && !error; it.increment(error)) {
      // The kinds come with the listing; only unknown ones cost a look-up.
      std::error_code type_error;
      // The link test comes first because is_directory follows links and would report a link to a
      // folder as a plain folder.
      EntryKind kind = it->is_symlink(type_error)     ? EntryKind::link
                       : it->is_directory(type_error) ? EntryKind::folder
                                                      : EntryKind::other;
      entries.emplace(it->path().filename().string(), type_error ? EntryKind::other : kind);
    }
    // A listing broken off halfway is dropped, since the entries it lacks would be reported as
    // missing.
    if (!error) slot->second = std::move(entries);
  }
  return slot->second ? &*slot->second : nullptr;
}

}  // namespace vyn_sync
