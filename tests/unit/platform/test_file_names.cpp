#include "vyn_sync/platform/file_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vyn_sync/platform/default_layout.hpp"

namespace vyn_sync::platform {
namespace {

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::vector<std::filesystem::path> paths;
  for (const auto& text : texts) paths.push_back(path_from_utf8(text));
  std::sort(paths.begin(), paths.end(), path_components_less);
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(generic_utf8(path));
  return out;
}

// Manifest order: component by component; Windows ignores case, as its
// file names do, also beyond ASCII.
TEST(PathComponentsLess, OrdersAsTheSystemComparesFileNames) {
  std::vector<std::string> names{"b.txt", "A/z.txt", "a-b/c.txt", "\xc3\x84nderung.txt", "\xc3\xa4rger.txt", "B/a.txt"};
  if (is_windows()) {
    // "a" < "a-b" component-wise; "Ä" folds to "ä", so "Änderung" < "ärger".
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"A/z.txt", "a-b/c.txt", "B/a.txt", "b.txt",
                                                       "\xc3\x84nderung.txt", "\xc3\xa4rger.txt"}));
  } else {
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"A/z.txt", "B/a.txt", "a-b/c.txt", "b.txt",
                                                       "\xc3\x84nderung.txt", "\xc3\xa4rger.txt"}));
  }
}

// Text beyond ASCII goes to and from paths unchanged (the ANSI code page of
// Windows would turn it into question marks or refuse it).
TEST(Utf8Paths, RoundTripBeyondAscii) {
  for (std::string text : {"Presse \xc3\x9f\xc3\xbc", "\xe6\x9d\xb1\xe4\xba\xac/Linie 2", "\xf0\x9f\x94\xa7.zap"}) {
    EXPECT_EQ(generic_utf8(path_from_utf8(text)), text);
    EXPECT_EQ(native_utf8(path_from_utf8(text)), text);  // a path keeps the separators it was given
  }
}

TEST(PortableFileNameComponent, ReplacesWhatWindowsForbids) {
  EXPECT_EQ(portable_file_name_component("a<b>c:d\"e|f?g*h"), is_windows() ? "a_b_c_d_e_f_g_h" : "a<b>c:d\"e|f?g*h");
  EXPECT_EQ(portable_file_name_component("Stra\xc3\x9f"
                                         "e"),
            "Stra\xc3\x9f"
            "e");
}

}  // namespace
}  // namespace vyn_sync::platform
