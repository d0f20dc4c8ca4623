// Reading a secret typed on the terminal without showing it, as a
// command-line sign-in asks for a password or a code.
//
// Thread-safety: one reader at a time in a process (it changes the
// terminal's mode and the interrupt handling while it reads).
#pragma once

#include <optional>
#include <string>

namespace vyn_sync::platform {

bool standard_input_is_terminal() noexcept;

// Writes `prompt` to standard error, reads one line from standard input with
// the terminal's echo off, and puts the echo back (also when Ctrl-C ends the
// process meanwhile). The line without its ending; std::nullopt at the end of
// input.
std::optional<std::string> read_hidden_line(const std::string& prompt);

}  // namespace vyn_sync::platform
