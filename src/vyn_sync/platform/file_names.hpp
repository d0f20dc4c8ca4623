// File-name rules that differ between Windows and other systems.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vyn_sync::platform {

// One path component taken from outside input (an archive entry name) made
// acceptable to the file system: on Windows each character that is not
// allowed in a file name becomes "_"; elsewhere the component is unchanged.
std::string portable_file_name_component(std::string_view component);

// The path with "/" separators as UTF-8 text (archive entry names, manifest
// paths, libzip file names), and back.
std::string generic_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);
// The path with the system's own separators as UTF-8 text (what a path
// becomes in settings, database rows and messages). path::string() is not
// that on Windows: it goes through the ANSI code page and fails on or
// mangles other characters.
std::string native_utf8(const std::filesystem::path& path);

// Orders two paths component by component, the way the system sorts file
// lists: each component as text in code-point order, lower-cased first on
// Windows, whose file names ignore case.
bool path_components_less(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vyn_sync::platform
