/*
 * Opens, starts and ends one run around a single Shell record, shared by the session and its two
 * detached threads. That sharing lets the stop at the end reach an engine those threads launched.
 */
#include "engine/session.h"

#include <string>
#include <system_error>
#include <thread>

#include "engine/launch.h"
#include "engine/stop.h"
#include "engine/watchdog.h"

namespace zv {

Session open_session(const std::filesystem::path& placement_file,
                     DownloadFolderLookup download_folder, Tuning tuning) {
  Session session;
  session.shell = std::make_shared<Shell>(tuning, machine_searches(std::move(download_folder)));
  session.placement_file = placement_file;
  if (!placement_file.empty()) {
    session.placements = load_placements(placement_file);
  }
  return session;
}

std::optional<Placement> remembered_placement(const Session& session) {
  const auto found = session.placements.find(std::string(MAIN_WINDOW));
  return found == session.placements.end() ? std::nullopt : std::optional(found->second);
}

Result<bool> start_session(Toolkit& app, const Session& session) {
  try {
    // Each thread copies the ShellRef, so the record outlives the Session; `app` is only
    // referenced and must outlive both threads.
    std::thread([&app, shell = session.shell] { start_engine(app, shell); }).detach();
    std::thread([&app, shell = session.shell] { watchdog(app, shell); }).detach();
  } catch (const std::system_error& error) {
    // The first thread may already be running here, if only the second could not be created.
    return Error{error.what()};
  }
  return true;
}

void end_session(Session& session, const std::optional<Placement>& window_place) {
  if (std::exchange(session.ended, true)) {
    return;
  }
  if (window_place && !session.placement_file.empty()) {
    // Replaces or adds this window's entry alone; others loaded at the start are saved back
    // unchanged.
    session.placements[std::string(MAIN_WINDOW)] = *window_place;
    save_placements(session.placement_file, session.placements);
  }
  stop_engine(*session.shell);
}

} // namespace zv
