// sync-cli: configures and drives the local sync service from a terminal or
// a script; see cli/run.hpp for what one invocation does.
#include <unistd.h>

#include <iostream>

#include "cli/run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vyn_sync::cli::run(arguments,
                            {std::cin, std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1});
}
