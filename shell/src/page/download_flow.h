#pragma once
// A download's two phases, as both web views report them. The request: the
// name (the server's, the page's, the web view's suggestion, the address's),
// the Downloads folder, and the claim of a free name there. The end: an
// unfinished download leaves no claim behind, and the page's toast says how
// it went. UI thread; the folder is the front end's to find.

#include <filesystem>
#include <optional>
#include <string>

#include "app/toolkit.h"

namespace zv {

// The file names the folder's file system takes: on Windows no device names,
// reserved characters or trailing dots.
enum class NameRules { posix, windows };
#ifdef _WIN32
constexpr NameRules HOST_NAME_RULES = NameRules::windows;
#else
constexpr NameRules HOST_NAME_RULES = NameRules::posix;
#endif

struct DownloadRequest {
  std::string address;
  // The web view's suggested name; of a path, only its last component.
  std::string suggested;
  // Where the web view reports them apart (it may have changed the name it
  // suggests): the response's Content-Disposition filename and the link's
  // download attribute as the page wrote it. Empty for none.
  std::string disposition;
  std::string attribute;
};

std::string download_name(const DownloadRequest& request, NameRules rules = HOST_NAME_RULES);

// The claimed destination in `folder`; none when every name is taken, and
// the download must not run: the web views would replace the plain name.
std::optional<std::filesystem::path> claim_download(const std::filesystem::path& folder,
                                                    const DownloadRequest& request,
                                                    NameRules rules = HOST_NAME_RULES);

struct DownloadEnd {
  bool completed = false;
  // The file the web view reports it saved to, when it says.
  std::optional<std::string> saved_path;
  // The name claimed for the download, when one was.
  std::optional<std::filesystem::path> claimed;
};

void end_download(Toolkit& app, const DownloadEnd& end);

// Where a download stands, as its web view reports it. A web view may resume
// an interrupted download by itself (WebView2 does for some interruptions):
// that interruption is a pause, and the download runs on.
enum class DownloadStage { running, paused, interrupted, completed };

// One download from its claim to its end. However often and in whatever
// order the web view reports it, it ends once, at its first report of an
// end: the claimed name stays held until then.
class DownloadWatch {
public:
  explicit DownloadWatch(std::optional<std::filesystem::path> claimed)
      : claimed_(std::move(claimed)) {}
  // `saved_path`: where a completed download says it saved to.
  void report(Toolkit& app, DownloadStage stage, std::optional<std::string> saved_path = {});
  bool ended() const { return ended_; }

private:
  std::optional<std::filesystem::path> claimed_;
  bool ended_ = false;
};

} // namespace zv
