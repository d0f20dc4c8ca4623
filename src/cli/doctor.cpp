// `sync-cli doctor`: placeholder replaced below.
#include "cli/commands.hpp"

namespace vyn_sync::cli {

int run_doctor_command(const CommandContext& context) {
  context.answer(Json::object(), "");
  return 0;
}

}  // namespace vyn_sync::cli
