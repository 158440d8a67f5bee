/*
 * Checks splitting and joining of search path values and a few operations on path text. The style
 * is an argument and the paths are plain strings, so the rules for Windows and POSIX are both
 * tested on whichever system runs the tests.
 */
#include <gtest/gtest.h>

#include "engine/search_path.h"

namespace zv {
namespace {

using Entries = std::vector<std::string>;

// On POSIX each colon separates and empty entries stay, since they mean the current folder:
// "/a::b:" gives four. On Windows quotes are removed wherever they stand and protect semicolons
// between them; an unclosed quote reaches to the end.
TEST(SearchPath, SplitsByEachPlatformsRules) {
  const struct {
    std::string value;
    PathStyle style;
    Entries entries;
  } cases[] = {
      {"/usr/bin:/bin", PathStyle::posix, {"/usr/bin", "/bin"}},
      {"/a::b:", PathStyle::posix, {"/a", "", "b", ""}},
      {"", PathStyle::posix, {""}},
      {R"(C:\Windows;C:\node)", PathStyle::windows, {R"(C:\Windows)", R"(C:\node)"}},
      {R"("C:\odd;name";D:\x)", PathStyle::windows, {R"(C:\odd;name)", R"(D:\x)"}},
      {R"(C:\a"b"c;;)", PathStyle::windows, {R"(C:\abc)", "", ""}},
      {R"("unterminated;still one)", PathStyle::windows, {"unterminated;still one"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_search_path(c.value, c.style), c.entries) << c.value;
  }
}

// No value means the entries cannot be written down: POSIX has no way to escape a colon, and
// Windows none for a quote inside an entry.
TEST(SearchPath, JoinsQuotingOrRefusing) {
  const struct {
    Entries entries;
    PathStyle style;
    std::optional<std::string> joined;
  } cases[] = {
      {{"/usr/bin", "", "rel"}, PathStyle::posix, "/usr/bin::rel"},
      {{"/has:colon"}, PathStyle::posix, std::nullopt},
      {{R"(C:\a)", R"(C:\b;c)"}, PathStyle::windows, R"(C:\a;"C:\b;c")"},
      {{R"(C:\a)", R"(C:\"q")"}, PathStyle::windows, std::nullopt},
      {{}, PathStyle::windows, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_search_path(c.entries, c.style), c.joined);
  }
}

// Splitting drops the quotes and joining puts them back only around an entry with a semicolon. The
// value returns unchanged because it is quoted just there.
TEST(SearchPath, SplitThenJoinKeepsAQuotedSemicolon) {
  const std::string value = R"(C:\x;"C:\semi;colon";D:\y)";
  EXPECT_EQ(join_search_path(split_search_path(value, PathStyle::windows), PathStyle::windows),
            value);
}

TEST(PathText, AbsolutenessAndParents) {
  EXPECT_TRUE(is_absolute_path("/usr", PathStyle::posix));
  EXPECT_FALSE(is_absolute_path("usr/bin", PathStyle::posix));
  EXPECT_FALSE(is_absolute_path("", PathStyle::posix));
  EXPECT_TRUE(is_absolute_path(R"(C:\x)", PathStyle::windows));
  EXPECT_TRUE(is_absolute_path("c:/x", PathStyle::windows));
  EXPECT_TRUE(is_absolute_path(R"(\\server\share)", PathStyle::windows));
  // A drive letter without a separator is relative to the current folder of that drive.
  EXPECT_FALSE(is_absolute_path(R"(C:x)", PathStyle::windows));
  EXPECT_FALSE(is_absolute_path(R"(.\bin)", PathStyle::windows));

  EXPECT_EQ(parent_folder("/usr/bin/node", PathStyle::posix), "/usr/bin");
  // The root keeps its separator: cutting at it would leave an empty string here, and "C:" in the
  // Windows case below, which is not absolute.
  EXPECT_EQ(parent_folder("/node", PathStyle::posix), "/");
  EXPECT_EQ(parent_folder("node", PathStyle::posix), std::nullopt);
  EXPECT_EQ(parent_folder(R"(C:\nodejs\node.exe)", PathStyle::windows), R"(C:\nodejs)");
  EXPECT_EQ(parent_folder(R"(C:\node.exe)", PathStyle::windows), R"(C:\)");

  // A separator already at the end is not doubled.
  EXPECT_EQ(join_path("/opt/", "x", PathStyle::posix), "/opt/x");
  EXPECT_EQ(join_path(R"(C:\Program Files)", "nodejs", PathStyle::windows),
            R"(C:\Program Files\nodejs)");
}

} // namespace
} // namespace zv
