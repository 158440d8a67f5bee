#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/bridge_log.h"
#include "platform/process.h"
#include "support/workspace.h"

namespace zv {
namespace {

using test::Immutable;
using test::read_file;
using test::TempDir;
using test::write_file;

void append(const FileHandle& log, std::string_view text) {
  ASSERT_EQ(::write(log.native(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The log as the children wrote it: without the shell's start lines, which
// are counted.
std::string children_output(const std::filesystem::path& log, std::size_t starts) {
  std::string output;
  std::size_t found = 0;
  const std::string text = read_file(log);
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    if (line.starts_with(RUN_LINE_START)) {
      ++found;
    } else {
      output += line;
    }
  }
  EXPECT_EQ(found, starts) << "start lines in " << log;
  return output;
}

TEST(BridgeLog, CreatesTheFolderAndAppends) {
  TempDir ws;
  {
    auto log = open_bridge_log(ws.path());
    ASSERT_TRUE(log);
    append(*log, "one\n");
    auto copy = log->duplicate();
    ASSERT_TRUE(copy);
    append(*copy, "two\n");
  }
  auto again = open_bridge_log(ws.path());
  ASSERT_TRUE(again);
  append(*again, "three\n");
  EXPECT_EQ(children_output(ws / ".zorvane/bridge.log", 2), "one\ntwo\nthree\n");
}

TEST(BridgeLog, AWorkspaceTheUserCannotWriteLogsToTheStateFolder) {
  namespace fs = std::filesystem;
  for (const bool own_folder_exists : {false, true}) {
    SCOPED_TRACE(own_folder_exists ? "its log folder is not writable" : "it is not writable");
    TempDir ws;
    TempDir state;
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    if (own_folder_exists) {
      fs::create_directories(ws / ".zorvane");
    }
    const Immutable locked(own_folder_exists ? ws / ".zorvane" : ws.path());
    if (!locked.set()) {
      ::unsetenv("XDG_STATE_HOME");
      GTEST_SKIP() << "chattr +i is not available on this file system";
    }
    {
      auto log = open_bridge_log(ws.path());
      ASSERT_TRUE(log) << log.error().description;
      append(*log, "Error: listen EADDRINUSE\n");
    }
    const auto folder = state / "zorvane-desktop";
    EXPECT_EQ(bridge_log_path(ws.path()), folder / "bridge.log");
    EXPECT_EQ(children_output(folder / "bridge.log", 1), "Error: listen EADDRINUSE\n");
    EXPECT_EQ(log_tail(ws.path()), "Error: listen EADDRINUSE");
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "bridge.log").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_FALSE(fs::exists(ws / ".zorvane/bridge.log"));
  }
}

TEST(BridgeLog, RotatesOnlyAboveFiveMebibytes) {
  TempDir ws;
  const auto current = ws / ".zorvane/bridge.log";
  const auto old = ws / ".zorvane/bridge.old.log";

  write_file(current, std::string(LOG_ROTATE_SIZE, 'a'));
  ASSERT_TRUE(open_bridge_log(ws.path()));
  // The start's line begins a line of its own after the unfinished one.
  EXPECT_EQ(children_output(current, 1), std::string(LOG_ROTATE_SIZE, 'a') + "\n");
  EXPECT_FALSE(std::filesystem::exists(old));

  write_file(old, "previous rotation");
  write_file(current, std::string(LOG_ROTATE_SIZE + 1, 'b'));
  auto log = open_bridge_log(ws.path());
  ASSERT_TRUE(log);
  EXPECT_EQ(children_output(current, 1), "");
  EXPECT_EQ(std::filesystem::file_size(old), LOG_ROTATE_SIZE + 1);
  EXPECT_EQ(read_file(old).front(), 'b');
}

TEST(BridgeLog, RotatingWhileAnEngineWritesLosesNoByte) {
  TempDir ws;
  const std::string before(LOG_ROTATE_SIZE - 64, 'x');
  write_file(ws / ".zorvane/bridge.log", before + "\n");
  auto engine_output = open_bridge_log(ws.path());
  ASSERT_TRUE(engine_output);
  // Numbered lines, a few at a time, for about a second.
  SpawnRequest request;
  request.program = test::node_program();
  request.args = {"-e", "const fs = require('fs'); let i = 0; const t = setInterval(() => {"
                        " for (let k = 0; k < 20; k++) fs.writeSync(1, (i++) + '\\n');"
                        " if (i >= 20000) clearInterval(t); }, 1);"};
  request.out = &*engine_output;
  auto engine = spawn_process(request);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(test::eventually(
      [&] { return std::filesystem::file_size(ws / ".zorvane/bridge.log") > LOG_ROTATE_SIZE; }));

  auto next_start = open_bridge_log(ws.path()); // rotates under the writer
  ASSERT_TRUE(next_start);
  EXPECT_EQ(engine->has_exited(), false) << "the writer should still be writing";
  append(*next_start, "next start\n");
  ASSERT_EQ(engine->wait(std::chrono::seconds(30)), 0);

  std::string expected = before + "\n";
  for (int i = 0; i < 20000; ++i) {
    expected += std::to_string(i) + "\n";
  }
  const std::string rotated = children_output(ws / ".zorvane/bridge.old.log", 1);
  EXPECT_EQ(rotated.size(), expected.size());
  EXPECT_TRUE(rotated == expected) << "the rotated log lost or reordered lines";
  EXPECT_EQ(children_output(ws / ".zorvane/bridge.log", 1), "next start\n");
}

TEST(BridgeLog, OpeningFailureCarriesTheSystemMessage) {
  TempDir ws;
  write_file(ws / ".zorvane", "a file where the log folder belongs");
  auto log = open_bridge_log(ws.path());
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().description, "Not a directory (os error 20)");
}

// A pipe in the log's place, which nobody reads or writes, must not hold the
// start for ever: opening it for the engine and reading its tail both
// return at once.
TEST(BridgeLog, APipeInTheLogsPlaceIsNeverWaitedOn) {
  TempDir ws;
  std::filesystem::create_directories(ws / ".zorvane");
  ASSERT_EQ(::mkfifo((ws / ".zorvane/bridge.log").c_str(), 0600), 0);
  auto outcome = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
  auto done = outcome->get_future();
  std::thread([workspace = ws.path(), outcome] {
    auto log = open_bridge_log(workspace);
    outcome->set_value({log ? "opened" : log.error().description, log_tail(workspace)});
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [opened, tail] = done.get();
  EXPECT_EQ(opened, "No such device or address (os error 6)");
  EXPECT_EQ(tail, "");
}

// A log folder that cannot be made says why, not that the log is missing.
TEST(BridgeLog, AFolderThatCannotBeMadeGivesItsOwnReason) {
  TempDir ws;
  if (::geteuid() != 0 || ::mount("tmpfs", ws.path().c_str(), "tmpfs", 0, "nr_inodes=2") != 0) {
    GTEST_SKIP() << "needs root to mount a small file system";
  }
  // The root folder takes one inode, this file the other: the disk is full.
  write_file(ws / "bridge.js", "");
  auto log = open_bridge_log(ws.path());
  ::umount(ws.path().c_str());
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().description, "No space left on device (os error 28)");
}

// Folders and files another user owns or placed: the log goes to a folder
// of the user's own, or is refused with the reason, and never reaches a
// file through a link or a second name.
TEST(BridgeLog, WhatAnotherUserOwnsOrPlacedIsAvoidedOrRefused) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to place files as another user";
  }
  constexpr uid_t OTHER = 4242;
  const auto theirs = [](const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), OTHER, OTHER), 0) << path;
    if (!fs::is_symlink(path)) {
      ASSERT_EQ(::chmod(path.c_str(), 0777), 0) << path;
    }
  };
  struct Places {
    fs::path own;            // the workspace's log folder
    fs::path state;          // $XDG_STATE_HOME
    fs::path private_folder; // ours within it
    fs::path victim;         // a file of the user's own elsewhere
  };
  const struct {
    const char* name;
    std::function<void(const Places&)> place;
    std::string refused; // how the reason ends; empty: the log opens
    bool in_state_folder;
  } cases[] = {
      {"the workspace's log folder is another user's",
       [&](const Places& p) { fs::create_directories(p.own), theirs(p.own); }, "", true},
      {"the workspace's log folder is a link",
       [&](const Places& p) { fs::create_directory_symlink(p.victim.parent_path(), p.own); }, "",
       true},
      {"the log is a link another user placed",
       [&](const Places& p) {
         fs::create_directories(p.own);
         ::chmod(p.own.c_str(), 0777);
         fs::create_symlink(p.victim, p.own / "bridge.log");
         theirs(p.own / "bridge.log");
       },
       "bridge.log is a link, not a file. Remove it, then press Try again.", false},
      {"the log is a second name of another file",
       [&](const Places& p) {
         fs::create_directories(p.own);
         fs::create_hard_link(p.victim, p.own / "bridge.log");
       },
       "bridge.log has another name (a hard link). Remove it, then press Try again.", false},
      {"the log is another user's",
       [&](const Places& p) {
         fs::create_directories(p.own);
         write_file(p.own / "bridge.log", "theirs\n");
         theirs(p.own / "bridge.log");
       },
       "bridge.log belongs to another user. Remove it, then press Try again.", false},
      {"the state folder's own folder is another user's",
       [&](const Places& p) {
         fs::create_directories(p.own), theirs(p.own);
         fs::create_directories(p.private_folder), theirs(p.private_folder);
       },
       "zorvane-desktop belongs to another user. Remove it, then press Try again.", true},
      {"the state folder's own folder is a link",
       [&](const Places& p) {
         fs::create_directories(p.own), theirs(p.own);
         fs::create_directory_symlink(p.victim.parent_path(), p.private_folder);
         theirs(p.private_folder);
       },
       "zorvane-desktop is a link, not a folder. Remove it, then press Try again.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir ws;
    TempDir state;
    TempDir elsewhere;
    // A state folder that another user owns and can write.
    ASSERT_EQ(::chown(state.path().c_str(), OTHER, OTHER), 0);
    ASSERT_EQ(::chmod(state.path().c_str(), 0777), 0);
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    const Places places{ws / ".zorvane", state.path(), state / "zorvane-desktop",
                        elsewhere / "notes.txt"};
    write_file(places.victim, "the user's own notes");
    c.place(places);
    auto log = open_bridge_log(ws.path());
    if (log) {
      append(*log, "engine output\n");
    }
    const auto folder = bridge_log_folder(ws.path());
    ::unsetenv("XDG_STATE_HOME");

    EXPECT_EQ(folder, c.in_state_folder ? places.private_folder : places.own);
    EXPECT_EQ(read_file(places.victim), "the user's own notes");
    if (!c.refused.empty()) {
      ASSERT_FALSE(log);
      EXPECT_TRUE(log.error().description.ends_with(c.refused)) << log.error().description;
      continue;
    }
    ASSERT_TRUE(log) << log.error().description;
    EXPECT_EQ(children_output(folder / "bridge.log", 1), "engine output\n");
    EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms::owner_all);
  }
}

// A small file system of its own (tmpfs), mounted for the test's life.
class SmallDisk {
public:
  explicit SmallDisk(const char* options)
      : mounted_(::geteuid() == 0 &&
                 ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options) == 0) {}
  ~SmallDisk() {
    if (mounted_) {
      ::umount(dir_.path().c_str());
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Takes every block left.
  void fill() const {
    const FileHandle filler(::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT, 0600));
    const std::string block(4096, 'f');
    while (::write(filler.native(), block.data(), block.size()) > 0) {
    }
  }

private:
  TempDir dir_;
  bool mounted_;
};

// The disk fills up between two starts. A start whose line still fits (the
// last block of the log has room for it) shows that line, naming its time,
// and none of the previous start's lines, when its engine cannot write a
// byte; a start whose line does not fit says the disk is full, and the
// previous start's lines move aside, kept, rather than pass for this one's.
TEST(BridgeLog, AFullDiskNeverShowsThePreviousStartsLinesAsThisOnes) {
  constexpr std::size_t BLOCK = 4096;
  for (const bool line_fits : {true, false}) {
    SCOPED_TRACE(line_fits ? "the start's line fits" : "the start's line does not fit");
    const SmallDisk disk("size=64k");
    if (!disk.mounted()) {
      GTEST_SKIP() << "needs root to mount a small file system";
    }
    const auto& ws = disk.path();
    const auto current = ws / ".zorvane/bridge.log";
    {
      auto earlier = open_bridge_log(ws);
      ASSERT_TRUE(earlier) << earlier.error().description;
      append(*earlier, "Error: the earlier start's failure\n");
      // Up to where this start's line ends exactly at the end of a block, or
      // to the end of the block.
      const std::size_t this_line = run_line(LogRun::engine, std::time(nullptr)).size() + 1;
      const std::size_t used = std::filesystem::file_size(current) % BLOCK;
      std::size_t pad = BLOCK - used - (line_fits ? this_line : 0);
      append(*earlier, std::string(pad - 1, 'x') + "\n");
    }
    disk.fill();

    auto log = open_bridge_log(ws);
    if (!line_fits) {
      ASSERT_FALSE(log);
      EXPECT_EQ(log.error().description, "No space left on device (os error 28)");
      EXPECT_EQ(log_tail(ws), "");
      EXPECT_NE(read_file(ws / ".zorvane/bridge.old.log").find("the earlier start's failure"),
                std::string::npos);
      continue;
    }
    ASSERT_TRUE(log) << log.error().description;
    // The engine: its first line finds no room.
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "echo 'Error: listen EADDRINUSE' || exit 3"};
    request.out = &*log;
    auto engine = spawn_process(request);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->wait(std::chrono::seconds(30)), 3) << "the write should have failed";
    const std::string tail = log_tail(ws);
    EXPECT_TRUE(tail.starts_with(std::string(RUN_LINE_START) + "the engine at ")) << tail;
    EXPECT_EQ(tail.find('\n'), std::string::npos) << tail;
  }
}

TEST(LogTail, LastSixNonBlankLines) {
  const struct {
    std::string text;
    std::string tail;
  } cases[] = {
      {"", ""},
      {"a\nb\nc", "a\nb\nc"},
      {"a\nb\nc\n", "a\nb\nc"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n", "3\n4\n5\n6\n7\n8"},
      {"one\r\ntwo\r\n", "one\ntwo"},
      {"keep\r\r\n", "keep\r"},
      {"x\n\n   \n\t\n\u00a0\u3000\n", "x"},
      {" \n\n", ""},
      {"  indented  \nlast", "  indented  \nlast"},
      {"1\n\n2\n \n3\n4\n5\n6\n7\n\n\n", "2\n3\n4\n5\n6\n7"},
      {"ok\n\xff\xfe legacy\n", ""},
      {"caf\u00e9 \u2014 fine\n", "caf\u00e9 \u2014 fine"},
      // What a terminal would colour or act on is not shown.
      {"\x1B[31mError:\x1B[39m \x1B[1mboom\x1B[22m\n", "Error: boom"},
      {"\x1B[38;5;196mred\x1B[0m and \x1B[38;2;1;2;3mtrue\x1B[m\n", "red and true"},
      {"\x1B]8;;https://example.com\x1B\\link\x1B]8;;\x1B\\ text\n", "link text"},
      {"\x1B]0;title\x07npm ERR! code E404\n", "npm ERR! code E404"},
      {"\x1B(Bplain\x1B"
       "7\x1B"
       "8\n",
       "plain"},
      {"last\n\x1B[2K\x1B[1G\n\x1B[0m   \n", "last"},
      {"open \x1B]0;never ends\nnext", "open \nnext"},
      {"lone \x1B", "lone "},
      // A writer killed inside a character: the cut character goes.
      {"ok\n\u00e9t\u00e9 cut \xE2\x80", "ok\n\u00e9t\u00e9 cut "},
      {"ok\ncut \xF0\x9F\x98", "ok\ncut "},
      {"cut early \xE2\x80\nafter", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tail_of_text(c.text), c.tail) << testing::PrintToString(c.text);
  }
}

// The end of a longer log: its first line was cut before what was read.
TEST(LogTail, TheEndOfALongerLogMarksItsCutFirstLine) {
  const std::string ellipsis(ELLIPSIS);
  const std::string long_end(LOG_TAIL_LINE_LIMIT + 50, 'x');
  const struct {
    std::string text;
    std::string tail;
  } cases[] = {
      {"of a line\nnext\n", ellipsis + "of a line\nnext"},
      {"\nwhole line\n", "whole line"},
      {"\x80\xA9t\u00e9\nnext", ellipsis + "t\u00e9\nnext"},
      {long_end + "z", ellipsis + std::string(LOG_TAIL_LINE_LIMIT - 1, 'x') + "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tail_of_text(c.text, false), c.tail) << testing::PrintToString(c.text);
  }
}

TEST(LogTail, AnOverlongLineIsCutBetweenCharacters) {
  const std::string ellipsis(ELLIPSIS);
  // Two-byte characters, so that the limit falls inside one.
  std::string accents;
  while (accents.size() <= LOG_TAIL_LINE_LIMIT) {
    accents += "\u00e9";
  }
  const std::string kept = accents.substr(0, LOG_TAIL_LINE_LIMIT);
  EXPECT_EQ(tail_of_text("x" + accents + "\nend"),
            "x" + kept.substr(0, kept.size() - 2) + ellipsis + "\nend");
  EXPECT_EQ(tail_of_text(accents + "\n"), kept + ellipsis);
}

// A 30 MB last line, in colour, as a crashing engine may dump a buffer: the
// tail is short, clean and read from the end alone.
TEST(LogTail, AHugeColouredLastLineGivesAShortCleanTail) {
  TempDir ws;
  std::string log = "\x1B[32mlistening\x1B[39m\n\x1B[31mError: payload\x1B[39m ";
  log.reserve(log.size() + 30 * 1024 * 1024 + 16);
  while (log.size() < 30 * 1024 * 1024) {
    log += "\x1B[33m\u00e9\u00e9\u00e9\u00e9\x1B[39m";
  }
  log += "\xE2\x80"; // killed inside a character
  write_file(ws / ".zorvane/bridge.log", log);
  const std::string tail = log_tail(ws.path());
  const std::string expected_line = std::string(ELLIPSIS) + [] {
    std::string accents;
    for (std::size_t i = 0; i < LOG_TAIL_LINE_LIMIT / 2; ++i) {
      accents += "\u00e9";
    }
    return accents;
  }();
  EXPECT_EQ(tail, expected_line);
}

// Only the lines since the last start's own line are this start's.
TEST(LogTail, ShowsOnlyTheLastStartsLines) {
  const std::string engine = run_line(LogRun::engine, 1766000000) + "\n";
  const std::string install = run_line(LogRun::install, 1766000000) + "\r\n";
  const struct {
    std::string text;
    std::string tail;
  } cases[] = {
      {"earlier\n" + engine + "now\n", "now"},
      {"earlier 1\nearlier 2\n" + engine, run_line(LogRun::engine, 1766000000)},
      {"earlier\n" + engine + "\n   \n\x1B[0m\n", run_line(LogRun::engine, 1766000000)},
      {install + "npm ERR! one\n" + engine, run_line(LogRun::engine, 1766000000)},
      {install + "npm ERR! one\n", "npm ERR! one"},
      {"1\n2\n3\n4\n5\n" + engine + "6\n7\n", "6\n7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tail_of_text(c.text), c.tail) << testing::PrintToString(c.text);
  }
  EXPECT_TRUE(engine.starts_with("\u2014 Zorvane Desktop started the engine at 20")) << engine;
  EXPECT_TRUE(install.starts_with("\u2014 Zorvane Desktop started the library install "
                                  "at 20"))
      << install;
}

TEST(LogTail, ReadsTheCurrentLog) {
  TempDir ws;
  EXPECT_EQ(log_tail(ws.path()), "");
  write_file(ws / ".zorvane/bridge.log", "Error: boom\r\n    at main\r\n\r\n");
  EXPECT_EQ(log_tail(ws.path()), "Error: boom\n    at main");
  std::filesystem::remove(ws / ".zorvane/bridge.log");
  std::filesystem::create_directories(ws / ".zorvane/bridge.log");
  EXPECT_EQ(log_tail(ws.path()), "");
}

} // namespace
} // namespace zv
