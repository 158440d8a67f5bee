/*
 * Checks how the shell finds its workspace folder and a Node program, and which search path it
 * builds around that program. The first three tests hand a fake environment to the functions that
 * compute candidate lists, so posix and windows rules are both checked as text on one machine,
 * without those folders existing. The later tests build real folders in a temporary directory,
 * because there the answer depends on what is on disk. The FindWorkspace tests go through the
 * process environment instead of a fake one, since find_workspace takes no lookup.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/locations.h"
#include "platform/process.h"
#include "support/workspace.h"

namespace zv {
namespace {

using Entries = std::vector<std::string>;
using Vars = std::map<std::string, std::string>;

// The map is moved into the returned lambda, so the lookup owns its data and stays valid after the
// caller's map is gone. An unset name gives nullopt, while a name set to "" gives an empty string;
// the candidate rules treat the two differently, so the distinction must be kept.
EnvLookup env_of(Vars vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    return found == vars.end() ? std::nullopt : std::optional(found->second);
  };
}

// Order is priority: ZORVANE_HOME first, then the workspace folder beside the program, the
// program's own folder, the per-user data folder and, on posix, the fixed /opt folder. With the
// program at /opt/zd/zorvane-desktop the second and third are /opt/zd/workspace and /opt/zd.
// XDG_DATA_HOME replaces the folder derived from HOME instead of adding to it. A bare program name
// such as zorvane-desktop.exe has no absolute folder and adds nothing, so the last case ends up
// with an empty list.
TEST(WorkspaceCandidates, OrderAndConditions) {
  const struct {
    Vars vars;
    std::optional<std::string> program;
    PathStyle style;
    Entries expected;
  } cases[] = {
      {{{"ZORVANE_HOME", "/srv/zv"}, {"HOME", "/home/u"}},
       "/opt/zd/zorvane-desktop",
       PathStyle::posix,
       {"/srv/zv", "/opt/zd/workspace", "/opt/zd", "/home/u/.local/share/zorvane-workspace",
        "/opt/zorvane-workspace"}},
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}},
       std::nullopt,
       PathStyle::posix,
       {"/data/zorvane-workspace", "/opt/zorvane-workspace"}},
      // A relative XDG folder is not a valid one.
      {{{"XDG_DATA_HOME", "rel"}}, std::nullopt, PathStyle::posix, {"/opt/zorvane-workspace"}},
      // Set but empty is used unchanged, as the raw value.
      {{{"ZORVANE_HOME", ""}}, std::nullopt, PathStyle::posix, {"", "/opt/zorvane-workspace"}},
      {{{"ZORVANE_HOME", R"(D:\zv)"}, {"LOCALAPPDATA", R"(C:\Users\u\AppData\Local)"}},
       R"(C:\Program Files\Zorvane\zorvane-desktop.exe)",
       PathStyle::windows,
       {R"(D:\zv)", R"(C:\Program Files\Zorvane\workspace)", R"(C:\Program Files\Zorvane)",
        R"(C:\Users\u\AppData\Local\Programs\Zorvane Workspace)"}},
      {{}, "zorvane-desktop.exe", PathStyle::windows, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_candidates(env_of(c.vars), c.program, c.style), c.expected);
  }
}

// The posix PATH here splits into five entries; the empty one, "." and "bin" are dropped because
// they would depend on the current folder, which leaves /usr/local/bin and /home/u/bin. Duplicates
// are kept: /usr/local/bin/node appears once from PATH and again as a fallback. On windows, quotes
// shield a semicolon, so "C:\odd;dir" is one entry and loses its quotes. The nvm programs are
// passed in by the caller and come last on posix.
TEST(NodeCandidates, SearchPathFirstWithoutRelativeEntriesThenFallbacks) {
  const struct {
    Vars vars;
    PathStyle style;
    Entries nvm;
    Entries expected;
  } cases[] = {
      {{{"PATH", "/usr/local/bin::.:bin:/home/u/bin"}, {"HOME", "/home/u"}},
       PathStyle::posix,
       {"/home/u/.nvm/versions/node/v22.1.0/bin/node"},
       {"/usr/local/bin/node", "/home/u/bin/node", "/usr/local/bin/node", "/usr/bin/node",
        "/home/u/.local/bin/node", "/home/u/.volta/bin/node",
        "/home/u/.nvm/versions/node/v22.1.0/bin/node"}},
      {{}, PathStyle::posix, {}, {"/usr/local/bin/node", "/usr/bin/node"}},
      {{{"PATH", R"(C:\Windows;"C:\odd;dir";;relative)"},
        {"ProgramFiles", R"(C:\Program Files)"},
        {"ProgramFiles(x86)", R"(C:\Program Files (x86))"},
        {"ProgramW6432", R"(C:\Program Files)"},
        {"LOCALAPPDATA", R"(C:\L)"},
        {"NVM_SYMLINK", R"(C:\nvm4w\nodejs)"}},
       PathStyle::windows,
       {},
       {R"(C:\Windows\node.exe)", R"(C:\odd;dir\node.exe)", R"(C:\Program Files\nodejs\node.exe)",
        R"(C:\Program Files (x86)\nodejs\node.exe)", R"(C:\Program Files\nodejs\node.exe)",
        R"(C:\L\Programs\nodejs\node.exe)", R"(C:\nvm4w\nodejs\node.exe)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(node_candidates(env_of(c.vars), c.style, c.nvm), c.expected);
  }
}

// Unlike the candidate list, this keeps the inherited entries even when relative: "/a:b" stays
// whole behind the node folder. A windows entry containing a semicolon is quoted again on the way
// out, or it would split in two. A stray quote in an inherited entry is dropped, turning C:\a"b
// into C:\ab, but a quote in the node folder itself gives nullopt.
TEST(NodeSearchPath, NodeFolderInFrontOrNothing) {
  const struct {
    std::string node;
    Vars vars;
    PathStyle style;
    std::optional<std::string> expected;
  } cases[] = {
      {"/opt/node/bin/node",
       {{"PATH", "/usr/bin:/bin"}},
       PathStyle::posix,
       "/opt/node/bin:/usr/bin:/bin"},
      {"/opt/node/bin/node", {}, PathStyle::posix, "/opt/node/bin"},
      {"/opt/node/bin/node", {{"PATH", "/a:b"}}, PathStyle::posix, "/opt/node/bin:/a:b"},
      {R"(C:\nodejs\node.exe)",
       {{"PATH", R"("C:\semi;colon";C:\W)"}},
       PathStyle::windows,
       R"(C:\nodejs;"C:\semi;colon";C:\W)"},
      // A quote inside an entry cannot be written: the children keep the shell's PATH.
      {R"(C:\nodejs\node.exe)",
       {{"PATH", R"(C:\W;C:\a"b)"}},
       PathStyle::windows,
       R"(C:\nodejs;C:\W;C:\ab)"},
      {R"(C:\no"de\node.exe)", {{"PATH", R"(C:\W)"}}, PathStyle::windows, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(node_search_path(c.node, env_of(c.vars), c.style), c.expected) << c.node;
  }
}

// Versions must compare as numbers, part by part. Compared as text, v9.11.2 would come first and
// v20.2.0 would beat v20.11.1; as numbers, 11 is greater than 2 and 9 is the smallest major
// version.
TEST(NodeVersions, NewestFirst) {
  test::TempDir home;
  for (const char* version : {"v9.11.2", "v20.11.1", "v18.19.0", "v20.2.0"}) {
    test::write_file(home / ".nvm/versions/node" / version / "bin/node", "");
  }
  const auto programs = nvm_node_programs(home.path());
  // This has to stop the test on failure, because front() and back() on an empty vector are
  // undefined.
  ASSERT_EQ(programs.size(), 4U);
  EXPECT_EQ(programs.front(), (home / ".nvm/versions/node/v20.11.1/bin/node").string());
  EXPECT_EQ(programs.back(), (home / ".nvm/versions/node/v9.11.2/bin/node").string());
  // A home folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(nvm_node_programs(home / "nowhere").empty());
}

// Each test points ZORVANE_HOME at a folder inside its own dir_. The variable belongs to the whole
// process, so a test that sets it belongs in this fixture, which holds home_ for that name.
class FindWorkspace : public testing::Test {
protected:
  test::KeptVariable home_{"ZORVANE_HOME"};
  test::TempDir dir_;
};

TEST_F(FindWorkspace, TakesAFolderWithBridgeScript) {
  test::write_file(dir_ / "ws/bridge.js", "");
  ::setenv("ZORVANE_HOME", (dir_ / "ws").c_str(), 1);
  EXPECT_EQ(find_workspace(), dir_ / "ws");
}

// A candidate counts only if it is a folder with a bridge.js that is a file. Checking that the
// name exists would wrongly accept the first of these.
TEST_F(FindWorkspace, BadCandidatesDoNotQualify) {
  // A folder named bridge.js, a variable naming a file, a folder without the script.
  std::filesystem::create_directories(dir_ / "folder/bridge.js");
  test::write_file(dir_ / "file", "");
  std::filesystem::create_directories(dir_ / "empty");
  // "missing" is never created, so it covers a variable that names nothing at all.
  for (const char* name : {"folder", "file", "empty", "missing"}) {
    ::setenv("ZORVANE_HOME", (dir_ / name).c_str(), 1);
    const auto found = find_workspace();
    // find_workspace goes on to its other candidates, and one of them may hold a real workspace on
    // the machine running the test. So the check is that this folder was not chosen, not that
    // nothing was found.
    EXPECT_TRUE(!found || *found != dir_ / name) << name;
  }
}

// The download folder is recognised by where a path leads, not by its spelling: a trailing slash
// or a symbolic link to it is still refused, and the next candidate is taken. All three folders
// hold a bridge.js, so a refusal can only come from the download rule. Without a download folder
// given, the same first candidate is accepted.
TEST(FirstWorkspace, TheDownloadFolderIsNeverTheWorkspace) {
  test::TempDir dir;
  for (const char* folder : {"downloads", "program", "data"}) {
    test::write_file(dir / folder / "bridge.js", "");
  }
  std::filesystem::create_directory_symlink(dir / "downloads", dir / "linked-downloads");
  const auto path = [&](const char* name) { return (dir / name).string(); };
  const struct {
    std::vector<std::string> candidates;
    std::optional<std::filesystem::path> downloads;
    std::optional<std::filesystem::path> found;
  } cases[] = {
      {{path("downloads"), path("program")}, std::nullopt, dir / "downloads"},
      {{path("downloads"), path("program")}, dir / "downloads", dir / "program"},
      {{path("downloads") + "/", path("data")}, dir / "downloads", dir / "data"},
      {{path("linked-downloads"), path("data")}, dir / "downloads", dir / "data"},
      {{path("program")}, dir / "linked-downloads", dir / "program"},
      {{path("downloads")}, dir / "downloads", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_workspace(c.candidates, c.downloads), c.found) << c.candidates.front();
  }
}

TEST_F(FindWorkspace, SkipsTheDownloadFolder) {
  test::write_file(dir_ / "Downloads/bridge.js", "");
  ::setenv("ZORVANE_HOME", (dir_ / "Downloads").c_str(), 1);
  // This first call shows that the folder qualifies by itself, so the refusal below is due to the
  // argument and not to a missing script.
  EXPECT_EQ(find_workspace(), dir_ / "Downloads");
  const auto found = find_workspace(dir_ / "Downloads");
  EXPECT_TRUE(!found || *found != dir_ / "Downloads");
}

// The script may be a link as long as its target exists. The result is the folder holding the
// link, not the folder of the real file. A dangling link is a directory entry without a file
// behind it, so it does not qualify.
TEST_F(FindWorkspace, FollowsLinks) {
  test::write_file(dir_ / "real/bridge.js", "");
  std::filesystem::create_directories(dir_ / "linked");
  std::filesystem::create_symlink(dir_ / "real/bridge.js", dir_ / "linked/bridge.js");
  std::filesystem::create_directories(dir_ / "broken");
  std::filesystem::create_symlink(dir_ / "nowhere.js", dir_ / "broken/bridge.js");
  ::setenv("ZORVANE_HOME", (dir_ / "linked").c_str(), 1);
  EXPECT_EQ(find_workspace(), dir_ / "linked");
  ::setenv("ZORVANE_HOME", (dir_ / "broken").c_str(), 1);
  const auto found = find_workspace();
  EXPECT_TRUE(!found || *found != dir_ / "broken");
}

} // namespace
} // namespace zv
