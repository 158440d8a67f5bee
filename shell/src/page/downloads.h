#pragma once
// Where downloads go and what the page is told when one ends. Runs on the UI
// thread; keeps no state between downloads but the files themselves. A
// download never replaces a file it did not claim: clashes get
// "name (n).ext".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/locations.h"

namespace zv {

constexpr int DOWNLOAD_NAME_ATTEMPTS = 999;
// The longest file name (in bytes) the file systems we write to take.
constexpr std::size_t FILE_NAME_LIMIT = 255;
// A web view writes a download under its name plus a suffix of its own first
// (WebKitGTK: ".wkdownload"), which must fit too.
constexpr std::size_t WORKING_SUFFIX_LIMIT = 11;
constexpr std::string_view TOAST_SAVED = "Saved to Downloads";
constexpr std::string_view TOAST_FAILED = "The download didn't finish";

// The proposed name when it is usable, else the address's last raw path
// segment, else "download". Empty, "." and ".." are never used; control
// characters become "_"; a name too long for the file system is shortened,
// at a character boundary, so that the longest " (n)" and the web view's
// working suffix still fit.
std::string download_file_name(std::string_view proposed_name, std::string_view address);

// The name as the server or the page gave it, before the web view's own
// suggestion, which may have changed it (WebKitGTK drops a leading or
// trailing dot: ".env" becomes "env", "name." becomes "name"): the
// response's Content-Disposition filename, which takes priority over the
// page's download attribute as in the browsers, then that attribute, then
// the suggestion. Empty stands for none.
std::string_view given_download_name(std::string_view disposition_name,
                                     std::string_view attribute_name, std::string_view suggested);

struct SplitName {
  std::string stem;
  std::string extension; // from the last dot, unless that dot starts the name
};
SplitName split_file_name(std::string_view name);

struct DownloadFolderSources {
  EnvLookup env;
  std::optional<std::string> user_download_dir; // the desktop's own setting
  std::optional<std::string> home;
  std::string temp;
};
// Never the home folder itself (the desktop's download folder falls back to
// it when none is set up): downloads then go to its "Downloads". Always a
// whole path.
std::filesystem::path download_folder(const DownloadFolderSources& sources);

// The first free "name", "stem (1).ext" ... "stem (999).ext" in the folder,
// which is created first. The name is claimed by creating its file, empty, for
// the download to replace: a second download asking before the first has
// written anything is given the next name. A name that cannot be claimed for
// another reason (no rights, no folder) is given as it is, and the download
// fails there. All taken gives none: the web views would replace, or
// delete, the file at the plain name.
std::optional<std::filesystem::path> download_destination(const std::filesystem::path& folder,
                                                          std::string_view name);

// A download that did not finish leaves no empty claim behind. Only an empty
// file is removed: the web view removes what it wrote itself.
void discard_unfinished_download(const std::filesystem::path& destination);

std::string download_toast(bool succeeded, const std::optional<std::string>& saved_path);
std::string toast_script(std::string_view message);

} // namespace zv
