/*
 * Joins the naming rules, the claim on disk and the page's notice into one download's course.
 * claim_download yields the path that a DownloadWatch then holds, and the watch's first final
 * report passes it to end_download.
 */
#include "page/download_flow.h"

#include "page/downloads.h"
#include "page/windows_file_name.h"

namespace zv {

std::string download_name(const DownloadRequest& request, NameRules rules) {
  const std::string name = download_file_name(
      given_download_name(request.disposition, request.attribute, request.suggested),
      request.address);
  // The Windows rules come last, so they also cover a name taken from the address.
  return rules == NameRules::windows ? windows_file_name(name) : name;
}

std::optional<std::filesystem::path> claim_download(const std::filesystem::path& folder,
                                                    const DownloadRequest& request,
                                                    NameRules rules) {
  return download_destination(folder, download_name(request, rules));
}

void end_download(Toolkit& app, const DownloadEnd& end) {
  // The empty claim is removed before the window is looked up, so cleanup does not depend on a
  // window being there.
  if (!end.completed && end.claimed) {
    discard_unfinished_download(*end.claimed);
  }
  const auto saved = end.completed ? end.saved_path : std::nullopt;
  if (auto window = app.find_window(MAIN_WINDOW)) {
    window->evaluate_script(toast_script(download_toast(end.completed, saved)));
  }
}

void DownloadWatch::report(Toolkit& app, DownloadStage stage,
                           std::optional<std::string> saved_path) {
  if (ended_ || stage == DownloadStage::running || stage == DownloadStage::paused) {
    return;
  }
  // Set before end_download runs, so a further report arriving meanwhile returns at once.
  ended_ = true;
  const bool completed = stage == DownloadStage::completed;
  end_download(app, {completed, completed ? std::move(saved_path) : std::nullopt, claimed_});
}

} // namespace zv
