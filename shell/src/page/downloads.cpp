#include "page/downloads.h"

#include "util/json_literal.h"
#include "util/utf8.h"

namespace zv {
namespace {

// A name that cannot stand as one file in the folder is never used.
bool usable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos && is_valid_utf8(name);
}

// The last segment of the address's path, as written (no unescaping).
std::string_view last_path_segment(std::string_view address) {
  const auto scheme_end = address.find("://");
  std::string_view rest =
      scheme_end == std::string_view::npos ? address : address.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto path_start = scheme_end == std::string_view::npos ? 0 : rest.find('/');
  if (path_start == std::string_view::npos) {
    return {};
  }
  const std::string_view path = rest.substr(path_start);
  return path.substr(path.rfind('/') + 1);
}

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

} // namespace

std::string download_file_name(std::string_view proposed_name, std::string_view address) {
  const std::string_view proposed = proposed_name.substr(proposed_name.find_last_of('/') + 1);
  if (usable(proposed)) {
    return std::string(proposed);
  }
  const std::string_view segment = last_path_segment(address);
  if (usable(segment)) {
    return std::string(segment);
  }
  return "download";
}

SplitName split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {std::string(name), ""};
  }
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::filesystem::path download_folder(const DownloadFolderSources& sources) {
  if (auto folder = sources.env("XDG_DOWNLOAD_DIR")) {
    return *folder;
  }
  if (auto profile = sources.env("USERPROFILE")) {
    return std::filesystem::path(*profile) / "Downloads";
  }
  if (sources.user_download_dir && !sources.user_download_dir->empty()) {
    return *sources.user_download_dir;
  }
  if (sources.home && !sources.home->empty()) {
    return std::filesystem::path(*sources.home) / "Downloads";
  }
  return sources.temp;
}

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view name) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto plain = folder / name;
  if (!taken(plain)) {
    return plain;
  }
  const SplitName split = split_file_name(name);
  for (int n = 1; n <= DOWNLOAD_NAME_ATTEMPTS; ++n) {
    const auto candidate = folder / (split.stem + " (" + std::to_string(n) + ")" + split.extension);
    if (!taken(candidate)) {
      return candidate;
    }
  }
  return plain;
}

std::string download_toast(bool succeeded, const std::optional<std::string>& saved_path) {
  if (!succeeded) {
    return std::string(TOAST_FAILED);
  }
  if (!saved_path) {
    return std::string(TOAST_SAVED);
  }
  const std::string_view path = *saved_path;
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || !is_valid_utf8(name)) {
    name = "file";
  }
  return std::string(TOAST_SAVED) + ": " + std::string(name);
}

std::string toast_script(std::string_view message) {
  return "window.toast&&window.toast(" + json_string_literal(message) + ")";
}

} // namespace zv
