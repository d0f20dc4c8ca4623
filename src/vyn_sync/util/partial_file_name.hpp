// The name a file is written under until it is complete: a hidden sibling of
// the destination with a random name, renamed over the destination once every
// byte is in. Readers of the destination then see the old whole file or the
// new whole file, never a part, even when the writer dies half-way.
//
// Thread-safety: safe from any thread; two calls never give the same name.
#pragma once

#include <string>

namespace vyn_sync {

// ".sync-partial-<random uuid>": short, so a destination name that fits the
// file system leaves its partial sibling fitting too.
std::string partial_file_name();

}  // namespace vyn_sync
