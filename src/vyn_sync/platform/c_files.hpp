// Opening a C stream on a path, with every character of the path kept.
//
// std::fopen takes narrow text, which Windows reads in the ANSI code page:
// a folder named beyond it cannot be opened that way.
//
// Thread-safety: safe from any thread.
#pragma once

#include <cstdio>
#include <filesystem>

namespace vyn_sync::platform {

// std::fopen of `path` with `mode` (as std::fopen takes it, "x" included
// where the C library has it); nullptr with errno set on failure.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

}  // namespace vyn_sync::platform
