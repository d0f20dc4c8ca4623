// One invocation of sync-cli: parse, run the uninstall check or the actions,
// print, and map every failure to its exit code:
//   0  done; 1  service unreachable, token refused, or an action failed;
//   2  invalid input (usage, negative interval, an answer that is not JSON);
//   10/11  the uninstall check's answers.
// Nothing reaches standard output when a run fails.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace vyn_sync::cli {

struct CliStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool out_is_terminal = false;  // live progress for --wait
  bool err_is_terminal = false;
};

// `arguments` excludes the program name.
int run(const std::vector<std::string>& arguments, CliStreams streams);

}  // namespace vyn_sync::cli
