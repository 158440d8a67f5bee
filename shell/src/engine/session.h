#pragma once
// A program's run as the core sees it, the same for every front end: the
// shell record and the window's remembered place, made at the start; the
// start and the watchdog, once the window is up; the place saved, then the
// engine stopped, at the end.

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/placement.h"
#include "app/toolkit.h"
#include "engine/locations.h"
#include "engine/shell.h"
#include "util/result.h"

namespace zv {

struct Session {
  ShellRef shell;
  std::filesystem::path placement_file;
  Placements placements;
  bool ended = false;
};

// With the product's intervals and this machine's searches, which never take
// the folder downloads land in for a workspace: a page can save a bridge.js
// there, and a program started from that folder would otherwise run it.
// An empty `placement_file` (no folder for it) remembers nothing.
Session open_session(const std::filesystem::path& placement_file,
                     DownloadFolderLookup download_folder, Tuning tuning = {});

// Where the window opens, if it was remembered.
std::optional<Placement> remembered_placement(const Session& session);

// The start and the watchdog, each on a thread of its own; they live as long
// as the process. Fails only when the system gives no thread.
Result<bool> start_session(Toolkit& app, const Session& session);

// What the system shows while the end of the desktop session waits for the
// engine to stop.
constexpr std::string_view SESSION_END_REASON = "Zorvane is stopping its engine\u2026";

// The place first: at the end of a desktop session the system may end the
// program while a slow engine is still being stopped. Runs once; later calls
// do nothing.
void end_session(Session& session, const std::optional<Placement>& window_place);

} // namespace zv
