/*
 * Checks where the engine searches for node.exe, npm and the workspace, where the bridge log goes,
 * and which PATH a child receives. The fixture builds real folders under a temporary directory,
 * and each case sets environment variables for this process before calling the search. Tables pair
 * a set of variables with the expected path, an empty string standing for "nothing found".
 * Variables a case does not mention are removed first through cleared(), so an installed Node
 * cannot change a result.
 */
#include <gtest/gtest.h>

#include "engine/bridge_log.h"
#include "engine/install.h"
#include "engine/locations.h"
#include "platform/win32/wide.h"
#include "support.h"

namespace zv {
namespace {

using Vars = std::vector<std::pair<std::wstring, std::optional<std::wstring>>>;

// Every variable the searches read, so the machine's own values never leak in.
Vars cleared() {
  Vars vars;
  for (const wchar_t* name : {L"PATH", L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432",
                              L"LOCALAPPDATA", L"NVM_SYMLINK", L"ZORVANE_HOME"}) {
    // nullopt removes the variable, which differs from setting it to an empty value.
    vars.emplace_back(name, std::nullopt);
  }
  return vars;
}

// Overlays a case's values on a base list. Only names already in the base are replaced, by exact
// spelling, and others are dropped silently, so a variable new to a case must also be added to
// cleared().
Vars with(Vars vars, const Vars& set) {
  for (const auto& [name, value] : set) {
    for (auto& entry : vars) {
      if (entry.first == name) {
        entry.second = value;
      }
    }
  }
  return vars;
}

class WindowsSearch : public testing::Test {
protected:
  void SetUp() override {
    // The files are empty, since these tests look for programs by path and never run them.
    for (const wchar_t* folder :
         {L"on path;odd", L"pf\\nodejs", L"pf86\\nodejs", L"local\\Programs\\nodejs", L"nvm"}) {
      wtest::write_file(dir / folder / L"node.exe", "");
    }
    // "empty" exists but holds no program, so a variable pointing there makes the search move on.
    // "dir" holds a folder called node.exe.
    std::filesystem::create_directories(dir / L"empty");
    std::filesystem::create_directories(dir / L"dir\\node.exe");
  }
  std::wstring at(std::wstring_view name) const { return (dir / name).native(); }
  wtest::TempDir dir;
};

// Each case fills a later fallback after earlier ones fail. In the second, ProgramFiles and
// NVM_SYMLINK both lead to a node.exe and ProgramFiles must win.
TEST_F(WindowsSearch, NodeFromSearchPathThenFallbacksInOrder) {
  const struct {
    Vars set;
    std::wstring expected;
  } cases[] = {
      // A quoted entry keeps its semicolon; a folder named node.exe is no program.
      {{{L"PATH", at(L"empty") + L";" + at(L"dir") + L";\"" + at(L"on path;odd") + L"\""},
        {L"ProgramFiles", at(L"pf")}},
       at(L"on path;odd\\node.exe")},
      {{{L"PATH", at(L"empty")}, {L"ProgramFiles", at(L"pf")}, {L"NVM_SYMLINK", at(L"nvm")}},
       at(L"pf\\nodejs\\node.exe")},
      {{{L"ProgramFiles", at(L"empty")}, {L"ProgramFiles(x86)", at(L"pf86")}},
       at(L"pf86\\nodejs\\node.exe")},
      {{{L"ProgramW6432", at(L"empty")}, {L"LOCALAPPDATA", at(L"local")}},
       at(L"local\\Programs\\nodejs\\node.exe")},
      {{{L"LOCALAPPDATA", at(L"empty")}, {L"NVM_SYMLINK", at(L"nvm")}}, at(L"nvm\\node.exe")},
      {{{L"PATH", at(L"empty")}, {L"NVM_SYMLINK", at(L"empty")}}, L""},
  };
  for (const auto& c : cases) {
    // Scoped to one pass of the loop, so the old values are back before the next case starts.
    wtest::EnvOverride vars(with(cleared(), c.set));
    const auto found = find_node();
    EXPECT_EQ(found.value_or(std::filesystem::path()).native(), c.expected) << c.expected;
  }
}

// A folder counts as the workspace when it holds bridge.js. ZORVANE_HOME wins when both places
// qualify, and a home without the file falls through to LOCALAPPDATA.
TEST_F(WindowsSearch, WorkspaceFromHomeVariableThenLocalPrograms) {
  wtest::write_file(dir / L"home\\bridge.js", "");
  wtest::write_file(dir / L"local\\Programs\\Zorvane Workspace\\bridge.js", "");
  const struct {
    Vars set;
    std::wstring expected;
  } cases[] = {
      {{{L"ZORVANE_HOME", at(L"home")}, {L"LOCALAPPDATA", at(L"local")}}, at(L"home")},
      {{{L"ZORVANE_HOME", at(L"empty")}, {L"LOCALAPPDATA", at(L"local")}},
       at(L"local\\Programs\\Zorvane Workspace")},
      {{{L"ZORVANE_HOME", at(L"empty")}}, L""},
  };
  for (const auto& c : cases) {
    wtest::EnvOverride vars(with(cleared(), c.set));
    const auto found = find_workspace();
    EXPECT_EQ(found.value_or(std::filesystem::path()).native(), c.expected) << c.expected;
  }
}

// A user's own folders are often named beyond ASCII; every search that reads
// a variable or the search path finds them.
TEST_F(WindowsSearch, FoldersNamedBeyondAsciiAreFound) {
  // One accented Latin letter and one Chinese character: few single ANSI code pages hold both, so
  // a narrow conversion on the way would lose the name.
  const std::wstring user = L"Jos\u00e9 \u674e";
  for (const std::wstring file :
       {L"\\on path\\node.exe", L"\\on path\\npm.cmd", L"\\Programs\\nodejs\\node.exe",
        L"\\ws\\bridge.js", L"\\Programs\\Zorvane Workspace\\bridge.js"}) {
    wtest::write_file(dir / (user + file), "");
  }
  const struct {
    Vars set;
    std::wstring node;
    std::wstring workspace;
  } cases[] = {
      {{{L"PATH", at(user + L"\\on path")}, {L"ZORVANE_HOME", at(user + L"\\ws")}},
       at(user + L"\\on path\\node.exe"),
       at(user + L"\\ws")},
      {{{L"PATH", at(L"empty")}, {L"LOCALAPPDATA", at(user)}},
       at(user + L"\\Programs\\nodejs\\node.exe"),
       at(user + L"\\Programs\\Zorvane Workspace")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win32::to_utf8(c.node));
    wtest::EnvOverride vars(with(cleared(), c.set));
    EXPECT_EQ(find_node().value_or(std::filesystem::path()).native(), c.node);
    EXPECT_EQ(find_workspace().value_or(std::filesystem::path()).native(), c.workspace);
  }
  // npm from the search path, and the log in the user's own folder when the
  // workspace's cannot be written.
  wtest::EnvOverride vars(
      with(cleared(), {{L"PATH", at(user + L"\\on path")}, {L"LOCALAPPDATA", at(user)}}));
  // The name and the search path go in as UTF-8 and the result is compared as a wide path, so both
  // conversions are covered.
  EXPECT_EQ(find_on_search_path("npm.cmd", win32::to_utf8(at(user + L"\\on path")))
                .value_or(std::filesystem::path())
                .native(),
            at(user + L"\\on path\\npm.cmd"));
  // This workspace folder was never created, which forces the fallback below LOCALAPPDATA.
  EXPECT_EQ(bridge_log_folder(dir / L"no such workspace").native(),
            at(user + L"\\zorvane-desktop"));
}

// An entry containing a semicolon keeps its quotes, while quotes that protect nothing are dropped:
// C:\a"b"c becomes C:\abc.
TEST_F(WindowsSearch, ChildSearchPathPutsNodeFirstQuotesOrKeepsTheShells) {
  const auto node = dir / L"pf\\nodejs\\node.exe";
  const std::string folder = win32::to_utf8(at(L"pf\\nodejs"));
  const struct {
    std::wstring path;
    std::optional<std::string> expected;
  } cases[] = {
      {LR"(C:\Windows;"C:\odd;dir")", folder + R"(;C:\Windows;"C:\odd;dir")"},
      {LR"(C:\a"b"c)", folder + R"(;C:\abc)"},
  };
  for (const auto& c : cases) {
    wtest::EnvOverride vars({{L"PATH", c.path}});
    EXPECT_EQ(node_search_path(node), c.expected);
  }
  // Without a PATH the result is the node folder alone, with no trailing semicolon.
  wtest::EnvOverride no_path({{L"PATH", std::nullopt}});
  EXPECT_EQ(node_search_path(node), folder);
  // A folder name containing a quote cannot be written as a PATH entry, so no value is produced.
  EXPECT_EQ(node_search_path(std::filesystem::path(LR"(C:\has"quote\node.exe)")), std::nullopt);
}

} // namespace
} // namespace zv
