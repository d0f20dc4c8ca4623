// The file inventory of a checkout sandbox: which files count, in which
// order, and the baseline manifest built from them.
//
// Files are regular files found anywhere under a folder; links are not
// followed and do not count, so a sandbox cannot pull files from elsewhere
// into a manifest or a check-in. Lists hold paths relative to the folder in
// the order of their components (see platform::path_components_less).
//
// Thread-safety: pure functions over the file system; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vyn_sync {

enum class TransientFiles { excluded, included, only };

// The regular files under `folder` (empty when it does not exist), relative
// to it and sorted; IDE lock files as `transient` asks.
std::vector<std::filesystem::path> list_sandbox_files(const std::filesystem::path& folder,
                                                      TransientFiles transient = TransientFiles::excluded);

// The IDE lock files lying directly in `folder` (no deeper search), as full
// paths; empty when the folder does not exist.
std::vector<std::filesystem::path> transient_files_in(const std::filesystem::path& folder);

// The manifest text: a JSON array without any blank, one object per regular,
// non-transient file with the keys "path" (relative, "/"-separated), "sha256"
// (lower-case hex) and "size" in that order, files in list order; non-ASCII
// as lower-case \u escapes. "[]" for an empty or missing folder. Files are
// hashed in 1 MiB chunks.
std::string build_manifest_text(const std::filesystem::path& folder);

// Whether `build_manifest_text(folder)` would differ from `baseline` as text.
// Paths and sizes are compared before any file is read, and hashing stops at
// the first digest that differs, so a changed sandbox is usually told apart
// without reading it whole.
bool manifest_differs(const std::filesystem::path& folder, const std::string& baseline);

// A SHA-256 (lower-case hex) of the path, size and modification time of
// every regular, non-transient file: it reads no file, yet any save an
// editor makes changes it. Tells whether a sandbox changed after it was
// packed, at the cost of one stat per file.
std::string sandbox_fingerprint(const std::filesystem::path& folder);

}  // namespace vyn_sync
