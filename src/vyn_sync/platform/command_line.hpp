// The program's command-line arguments as UTF-8 text.
//
// On Windows main's argv is in the ANSI code page, so an argument beyond it
// (a folder name, a check-in message) arrives as question marks or bytes of
// another encoding; the wide command line has every character.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace vyn_sync::platform {

// The arguments after the program's name; `argc` and `argv` are main's.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace vyn_sync::platform
