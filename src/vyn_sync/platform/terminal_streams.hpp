// Whether the standard output and error streams are a terminal, so a
// command-line tool shows live progress there and plain lines elsewhere.
//
// Thread-safety: safe from any thread.
#pragma once

namespace vyn_sync::platform {

bool standard_output_is_terminal() noexcept;
bool standard_error_is_terminal() noexcept;

}  // namespace vyn_sync::platform
