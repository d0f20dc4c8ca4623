// Gives the SMB client library POSIX threads for its locks and thread-local
// state.
//
// Without them the library keeps one stack of scratch memory for the whole
// process (so no two calls may run at once, even on separate contexts) and
// reads its configuration again for every new context. With them each thread
// has its own scratch stack, and the configuration is read once for as long
// as a context stays alive.
//
// Builds differ in where the entry point lives: the documented
// smbc_thread_impl of the client library, or, when that is not exported, the
// setter of Samba's utility library underneath it, which takes the same
// functions in the same order.
//
// Thread-safety: call while the library is being loaded, before any call
// into it; only the first call installs anything.
#pragma once

namespace vyn_sync {

// Installs the functions through whichever entry point the loaded library
// (`library_handle`, or a library it depends on) exports. Returns whether one
// was found; when not, the library must be used by one thread at a time.
bool install_smb_thread_support(void* library_handle);

}  // namespace vyn_sync
