// platform/: every operating-system specific piece, one function each; Windows branches live here.
//
// A peer that closes a connection while we write to it raises SIGPIPE on
// POSIX systems, whose default action ends the process without a word.
// Libraries write to sockets without asking for the signal to be suppressed
// (OpenSSL under libcurl, the SMB client library), so the process ignores it
// and every such write fails with EPIPE instead, which the caller reports.
#pragma once

namespace vyn_sync::platform {

// Sets SIGPIPE to be ignored for the whole process. Call first in main,
// before any thread starts. Nothing to do on Windows, which has no SIGPIPE.
void ignore_broken_pipe_signal();

}  // namespace vyn_sync::platform
