// Tells, for many folders at once, whether each exists and, with its links
// resolved, lies in the storage folder. Every folder it resolves is
// remembered, so the folders shared by many stored files are looked at once;
// folders inside the storage folder as configured learn the kind of their
// entries from one listing of their parent instead of one look-up each, once
// a second entry of that parent is asked for.
//
// Folders are absolute "/"-separated texts without "." or ".." components,
// empty components or a trailing "/" (the caller checks; see
// `is_plain_absolute_path`).
//
// Thread-safety: one object per caller; it is a cache for one batch of
// questions, not shared.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "vyn_sync/platform/entry_kinds.hpp"

namespace vyn_sync {

// Whether `text` is an absolute path in the form the resolver takes (also as
// the path of a file): rooted at "/" on a platform whose paths are, no "."
// or ".." component, no empty component, no trailing "/".
bool is_plain_absolute_path(const std::string& text);

class StorageFolderResolver {
 public:
  // `listed_root`: the storage folder as configured, made absolute;
  // `resolved_base`: the storage folder with every link resolved. Both in
  // any form a path may take; they are cleaned here.
  StorageFolderResolver(const std::string& listed_root, const std::string& resolved_base);

  bool in_storage(const std::string& folder);

 private:
  struct Folder {
    std::string real;
    bool in_storage = false;
  };

  const std::optional<Folder>& resolve(const std::string& folder);
  std::optional<std::string> resolve_uncached(const std::string& folder);
  platform::EntryKind kind_of(const std::string& folder, const std::string& parent, const std::string& name);
  const std::map<std::string, platform::EntryKind>* listing(const std::string& folder);

  std::string listed_root_;
  std::string resolved_base_;
  std::unordered_map<std::string, std::optional<Folder>> known_;
  std::unordered_map<std::string, std::optional<std::map<std::string, platform::EntryKind>>> listings_;
  std::unordered_map<std::string, int> lookups_;
};

}  // namespace vyn_sync
