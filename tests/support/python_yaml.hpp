// Reads a YAML file with PyYAML's safe loader (a YAML 1.1 reader independent
// of ours) and returns it as JSON in which every scalar is [type, value], so
// a test sees both what a standard reader makes of the file and the types.
#pragma once

#include <stdio.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "vyn_sync/platform/c_files.hpp"
#include "vyn_sync/platform/file_names.hpp"

namespace vyn_sync::test_support {

inline nlohmann::json read_with_python_yaml(const std::filesystem::path& file) {
  static const char* SCRIPT =
      "import json, sys, yaml\n"
      "def typed(v):\n"
      "    if isinstance(v, dict): return {str(k): typed(x) for k, x in v.items()}\n"
      "    if isinstance(v, list): return [typed(x) for x in v]\n"
      "    plain = v is None or isinstance(v, (str, int, float, bool))\n"
      "    return [type(v).__name__, v if plain else str(v)]\n"
      "with open(sys.argv[1], encoding='utf-8') as f: print(json.dumps(typed(yaml.safe_load(f))))\n";
  auto script_path = file.parent_path() / "read_yaml.py";
  if (FILE* out = platform::open_c_file(script_path, "w")) {
    fputs(SCRIPT, out);
    fclose(out);
  }
  std::string command =
      "/usr/bin/python3 '" + platform::native_utf8(script_path) + "' '" + platform::native_utf8(file) + "'";
#ifdef _WIN32
  FILE* pipe = _popen(command.c_str(), "r");
  auto close_pipe = _pclose;
#else
  FILE* pipe = popen(command.c_str(), "r");
  auto close_pipe = pclose;
#endif
  if (!pipe) throw std::runtime_error("cannot run python3");
  std::string output;
  std::array<char, 4096> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  if (close_pipe(pipe) != 0) throw std::runtime_error("python3 could not read the YAML file: " + output);
  return nlohmann::json::parse(output);
}

}  // namespace vyn_sync::test_support
