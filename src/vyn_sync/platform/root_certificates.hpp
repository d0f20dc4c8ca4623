// The certificate authorities the operating system trusts, where it keeps
// them in a store of its own rather than in a file (Windows: the ROOT store
// of the local machine and the current user).
//
// Thread-safety: safe from any thread; each call reads the store afresh.
#pragma once

#include <string>
#include <vector>

namespace vyn_sync::platform {

// Each certificate in DER form. Empty where the system keeps its CAs in
// files (Linux: the caller reads the CA bundle) or the store cannot be opened.
std::vector<std::string> system_root_certificates();

}  // namespace vyn_sync::platform
