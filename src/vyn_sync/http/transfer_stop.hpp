// The process's stop for HTTP transfers. A service that is stopping must not
// wait for a cloud that does not answer: once `stop_http_transfers` ran,
// every transfer of the process (GraphQL, token calls, downloads, uploads)
// ends within about a second with HttpTransportError of kind `stopped`, and
// a new one fails at once.
//
// Thread-safety: every function may be called from any thread.
#pragma once

namespace vyn_sync {

void stop_http_transfers() noexcept;
// Lets transfers run again: for a service built afresh in the same process.
void resume_http_transfers() noexcept;
bool http_transfers_stopped() noexcept;

}  // namespace vyn_sync
