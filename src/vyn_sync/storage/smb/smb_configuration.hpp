// The configuration the SMB client library connects with: a private, empty
// one. The machine's and the user's smb.conf never change how this client
// connects.
//
// The library reads its configuration when a context is made: the user's
// ~/.smb/smb.conf when there is one, otherwise the machine's smb.conf, and
// loading another file later only adds to what it read. So a context that
// makes it read is made with HOME pointing at a private folder whose
// .smb/smb.conf is empty, and HOME is put back at once.
//
// With its thread support installed (smb_thread_support.hpp) the library
// reads once for as long as one context is alive, so the first context is
// kept for the life of the process and HOME changes only then;
// `prepare_smb_client` does that while a program still has one thread, so no
// other thread ever sees HOME change. Without thread support the library
// reads for every context, and HOME is switched around each.
//
// Thread-safety: `new_privately_configured_context` needs the library mutex;
// `prepare_smb_client` may be called from any thread.
#pragma once

#include "vyn_sync/storage/smb/smb_library.hpp"

namespace vyn_sync {

#ifndef _WIN32
// A new library context (not yet set up) on the private configuration, with
// the library's messages sent to our log instead of standard output. Hold
// smb_library_mutex(). Throws SmbError when the private folder cannot be made.
SMBCCTX* new_privately_configured_context(const SmbLibrary& library);
#endif

// Loads the library when it is installed and lets it read its configuration
// now. Programs call it before they start threads. Never throws: without the
// library nothing happens, and the first SMB operation reports it.
void prepare_smb_client() noexcept;

}  // namespace vyn_sync
