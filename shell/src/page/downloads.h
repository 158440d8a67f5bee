#pragma once
// Where downloads go and what the page is told when one ends. Runs on the UI
// thread; keeps no state between downloads. A download never replaces an
// existing file: clashes get "name (n).ext".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/locations.h"

namespace zv {

constexpr int DOWNLOAD_NAME_ATTEMPTS = 999;
// The longest file name (in bytes) the file systems we write to take.
constexpr std::size_t FILE_NAME_LIMIT = 255;
constexpr std::string_view TOAST_SAVED = "Saved to Downloads";
constexpr std::string_view TOAST_FAILED = "The download didn't finish";

// The proposed name when it is usable, else the address's last raw path
// segment, else "download". Empty, "." and ".." are never used; control
// characters become "_"; a name too long for the file system is shortened,
// at a character boundary, so that the longest " (n)" still fits.
std::string download_file_name(std::string_view proposed_name, std::string_view address);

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
// it when none is set up): downloads then go to its "Downloads".
std::filesystem::path download_folder(const DownloadFolderSources& sources);

// The first free "name", "stem (1).ext" ... "stem (999).ext" in the folder,
// which is created first; all taken gives the plain name.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view name);

std::string download_toast(bool succeeded, const std::optional<std::string>& saved_path);
std::string toast_script(std::string_view message);

} // namespace zv
