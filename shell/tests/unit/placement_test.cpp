#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "app/placement.h"
#include "support/workspace.h"

namespace zv {
namespace {

TEST(Placement, SavedAndLoadedBack) {
  test::TempDir dir;
  const auto file = dir / "config/app/window-state.json";
  Placements placements;
  placements["main"] = {1400, 900, 40, -20, true, false, true};
  placements["other"] = {900, 600, std::nullopt, std::nullopt, false, true, false};
  ASSERT_TRUE(save_placements(file, placements));
  const Placements loaded = load_placements(file);
  ASSERT_EQ(loaded.size(), 2U);
  const Placement& main = loaded.at("main");
  EXPECT_EQ(main.width, 1400);
  EXPECT_EQ(main.y, -20);
  EXPECT_TRUE(main.maximized);
  EXPECT_FALSE(loaded.at("other").x);
  EXPECT_TRUE(loaded.at("other").fullscreen);
  EXPECT_FALSE(loaded.at("other").decorated);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

TEST(Placement, BadFilesCountAsEmpty) {
  for (const char* text :
       {"", "not json", "[]", R"({"main": 3})", R"({"main": {"width": 0, "height": 5}})",
        R"({"main": {"width": "wide", "height": 600}})"}) {
    EXPECT_TRUE(parse_placements(text).empty()) << text;
  }
  const Placements partial =
      parse_placements(R"({"main": {"width": 1000, "height": 700, "maximized": "yes", "x": 1.5}})");
  ASSERT_EQ(partial.size(), 1U);
  EXPECT_FALSE(partial.at("main").maximized);
  EXPECT_FALSE(partial.at("main").x);
  EXPECT_TRUE(load_placements("/nonexistent/window-state.json").empty());
}

// Whatever stands in the file's place, the window opens: at its default
// place, without waiting on a pipe, reading a huge file, or a read error
// (a folder gives one) ending the program.
TEST(Placement, WhatIsNoPlacementFileIsNotReadAndCountsAsEmpty) {
  test::TempDir dir;
  const auto file = dir / "window-state.json";
  const Placements good{{"main", {1000, 700, 10, 20, false, false, true}}};
  const std::string huge = placements_json(good) + std::string(2 * 1024 * 1024, ' ');
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(file); }},
      {"a pipe nobody writes", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"larger than any placement file", [&] { test::write_file(file, huge); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file);
    c.make();
    // On a thread of its own, so a load that waits fails the case, not the run.
    auto loaded = std::make_shared<std::promise<Placements>>();
    auto done = loaded->get_future();
    std::thread([file, loaded] { loaded->set_value(load_placements(file)); }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get().empty());
  }
}

// A placement file kept elsewhere behind a link (a dotfiles folder) is
// written where the link leads, and the link stays: also before its first
// save, and through a relative link.
TEST(Placement, SavingThroughALinkWritesWhereItLeads) {
  const struct {
    const char* name;
    bool target_exists;
    bool relative;
  } cases[] = {{"to a file", true, false},
               {"to a file not made yet", false, false},
               {"relative, to a file not made yet", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto kept = dir / "dotfiles/window-state.json";
    const auto link = dir / "config/window-state.json";
    std::filesystem::create_directories(kept.parent_path());
    std::filesystem::create_directories(link.parent_path());
    if (c.target_exists) {
      test::write_file(kept, "{}");
    }
    std::filesystem::create_symlink(
        c.relative ? std::filesystem::path("../dotfiles/window-state.json") : kept, link);
    const Placements placements{{"main", {1200, 800, 5, 6, true, false, true}}};
    ASSERT_TRUE(save_placements(link, placements));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(load_placements(kept).size(), 1U);
    EXPECT_EQ(load_placements(link).size(), 1U);
  }
  test::TempDir dir;
  std::filesystem::create_symlink("loop", dir / "loop"); // never ends
  EXPECT_FALSE(save_placements(dir / "loop", {{"main", {1200, 800, 0, 0, false, false, true}}}));
}

// A configuration folder another user owns and can write: a link they place
// at the temporary file's old name, or at the file itself, leads to a file of
// ours that must stay as it is.
TEST(Placement, LinksAnotherUserPlacedAreNeverWrittenThrough) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to place files as another user";
  }
  constexpr uid_t OTHER = 4242;
  const Placements placements{{"main", {1200, 800, 5, 6, false, false, true}}};
  const struct {
    const char* name;
    const char* link;
    bool saved;
  } cases[] = {
      {"a link at the temporary file's name", "window-state.json.new", true},
      {"a link at the file's name", "window-state.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto folder = dir / "config";
    const auto victim = dir / "mine/notes.txt";
    std::filesystem::create_directories(folder);
    test::write_file(victim, "the user's own notes");
    ASSERT_EQ(::chown(folder.c_str(), OTHER, OTHER), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    std::filesystem::create_symlink(victim, folder / c.link);
    ASSERT_EQ(::lchown((folder / c.link).c_str(), OTHER, OTHER), 0);

    EXPECT_EQ(save_placements(folder / PLACEMENT_FILE, placements), c.saved);
    EXPECT_EQ(test::read_file(victim), "the user's own notes");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / c.link));
    if (c.saved) {
      EXPECT_FALSE(std::filesystem::is_symlink(folder / PLACEMENT_FILE));
      EXPECT_EQ(load_placements(folder / PLACEMENT_FILE).size(), 1U);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
          << "a temporary file was left: " << entry.path();
    }
  }
}

TEST(Placement, AbsurdNumbersAreNotUsed) {
  // Hand-edited or corrupted: sizes and positions no screen holds, some past
  // what an int can hold at all.
  for (const char* size :
       {R"("width": 99999999999, "height": 700)", R"("width": 18446744073709551615, "height": 700)",
        R"("width": 1000, "height": 2147483647)",
        R"("width": 1000, "height": -9223372036854775808)"}) {
    EXPECT_TRUE(parse_placements(std::string(R"({"main": {)") + size + "}}").empty()) << size;
  }
  for (const char* position : {R"("x": 2147483647, "y": 0)", R"("x": 0, "y": -2147483648)",
                               R"("x": 40000, "y": 10)", R"("x": 10, "y": 1e300)"}) {
    const Placements parsed = parse_placements(
        std::string(R"({"main": {"width": 1000, "height": 700, )") + position + "}}");
    ASSERT_EQ(parsed.size(), 1U) << position;
    const Placement& main = parsed.at("main");
    EXPECT_FALSE(main.x && main.y) << position; // the position is not used
  }
  const Placements largest =
      parse_placements(R"({"main": {"width": 32767, "height": 32767, "x": -32767, "y": 32767}})");
  ASSERT_EQ(largest.size(), 1U);
  EXPECT_EQ(largest.at("main").x, -32767);
  EXPECT_FALSE(reachable_on_monitors({32767, 32767, 32767, 32767}, {{0, 0, 1920, 1080}}));
}

TEST(Placement, APositionOffEveryMonitorIsNotUsed) {
  const std::vector<Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const struct {
    Rect window;
    bool reachable;
  } cases[] = {
      {{100, 100, 1280, 820}, true},    {{2000, 100, 1280, 820}, true}, // second monitor
      {{-1250, 100, 1280, 820}, false},                                 // only 30 px showing
      {{-1200, 100, 1280, 820}, true},                                  // 80 px showing
      {{5000, 5000, 1280, 820}, false},                                 // a monitor since unplugged
      {{100, 1060, 1280, 820}, false},                                  // below the bottom edge
      {{100, -700, 1280, 820}, false}, // only its bottom shows: a monitor above, since unplugged
      {{100, -30, 1280, 820}, true},   // the title bar's top edge just above
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reachable_on_monitors(c.window, monitors), c.reachable)
        << c.window.x << "," << c.window.y;
  }
  EXPECT_FALSE(reachable_on_monitors({0, 0, 100, 100}, {}));
  // Monitors one above the other: a title bar across the edge is on the lower one.
  EXPECT_TRUE(
      reachable_on_monitors({100, 1070, 1280, 820}, {{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}}));
}

} // namespace
} // namespace zv
