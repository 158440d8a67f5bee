#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/session.h"
#include "platform/process.h"
#include "support/fake_toolkit.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/workspace.h"

namespace zv {
namespace {

// ZORVANE_HOME set for one case, and put back after it.
class SessionTest : public testing::Test {
protected:
  test::KeptVariable home{"ZORVANE_HOME"};
  test::TempDir dir;
};

// Whatever the front end, the record it runs with never takes the folder
// downloads land in for a workspace: a page may have saved a bridge.js there.
TEST_F(SessionTest, TheDownloadFolderIsNeverTheWorkspace) {
  test::write_file(dir / "downloads/bridge.js", "");
  ::setenv("ZORVANE_HOME", (dir / "downloads").c_str(), 1);
  const struct {
    const char* name;
    std::optional<std::filesystem::path> downloads;
    bool found;
  } cases[] = {
      {"downloads land elsewhere", dir / "elsewhere", true},
      {"downloads land in the folder named", dir / "downloads", false},
      {"the same folder by another spelling", dir / "downloads/./", false},
      {"no download folder known", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const Session session = open_session({}, [&c] { return c.downloads; });
    const auto found = session.shell->searches.workspace();
    EXPECT_EQ(found == dir / "downloads", c.found) << c.name;
  }
}

// The window opens where it was left; the end saves where it is now, once,
// and stops the engine.
TEST_F(SessionTest, ThePlaceIsRememberedAcrossAnEndAndTheEngineStopped) {
  const auto file = dir / "config/window-state.json";
  Placement left;
  left.x = 40;
  left.y = 50;
  left.width = 1000;
  left.height = 700;
  left.maximized = true;
  {
    Session session = open_session(file, {});
    EXPECT_FALSE(remembered_placement(session));
    end_session(session, left);
    std::lock_guard lock(session.shell->mutex);
    EXPECT_TRUE(session.shell->quitting);
  }
  {
    Session session = open_session(file, {});
    const auto remembered = remembered_placement(session);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(placements_json({{"main", *remembered}}), placements_json({{"main", left}}));
    std::filesystem::remove(file);
    Placement moved = left;
    moved.x = 400;
    end_session(session, moved);
    std::filesystem::remove(file);
    end_session(session, left); // a second end does nothing
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// Without a folder for the file (none known), nothing is remembered and
// nothing is written, not even beside the working folder.
TEST_F(SessionTest, NoPlacementFileRemembersNothing) {
  Session session = open_session({}, {});
  EXPECT_FALSE(remembered_placement(session));
  end_session(session, Placement{});
  EXPECT_FALSE(std::filesystem::exists(PLACEMENT_FILE));
}

// The start and the watchdog run on threads of their own: with no workspace
// the start says so, and the end stops both.
TEST_F(SessionTest, StartRunsTheStartAndTheWatchdogUntilTheEnd) {
  ::setenv("ZORVANE_HOME", (dir / "nothing here").c_str(), 1);
  Tuning tuning;
  tuning.port = test::free_port();
  tuning.poll_interval = std::chrono::milliseconds(10);
  Session session = open_session({}, {}, tuning);
  test::FakeToolkit app;
  app.reset(session.shell);
  ASSERT_TRUE(start_session(app, session));
  EXPECT_TRUE(test::eventually([&] { return read_status(*session.shell).stage == "missing"; }));
  end_session(session, std::nullopt);
}

} // namespace
} // namespace zv
