// sync-cli: configures and drives the local sync service from a terminal or
// a script; see cli/run.hpp for what one invocation does.
#include <iostream>

#include "cli/run.hpp"
#include "vyn_sync/platform/command_line.hpp"
#include "vyn_sync/platform/terminal_streams.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments = vyn_sync::platform::command_line_arguments(argc, argv);
  return vyn_sync::cli::run(arguments,
                            {std::cin, std::cout, std::cerr, vyn_sync::platform::standard_output_is_terminal(),
                             vyn_sync::platform::standard_error_is_terminal()});
}
