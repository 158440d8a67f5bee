#include "page/downloads.h"

#include "platform/file.h"
#include "util/json_literal.h"
#include "util/utf8.h"

namespace zv {
namespace {

constexpr std::string_view LONGEST_COUNTER = " (999)";

#ifdef _WIN32
constexpr const char* PATH_SEPARATORS = "\\/";
#else
constexpr const char* PATH_SEPARATORS = "/";
#endif

// A name that cannot stand as one file in the folder is never used.
bool usable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && is_valid_utf8(name);
}

// The length of the control character at `at`, 0 for any other. C0, DEL and
// C1 controls, and the marks and overrides of writing direction: a name that
// moves the cursor, or shows its end reversed ("invoice\u202Efdp.exe" reads
// "invoiceexe.pdf"), must not reach the folder or the page's notice.
std::size_t control_length(std::string_view name, std::size_t at) {
  const auto byte = [&](std::size_t offset) {
    return at + offset < name.size() ? static_cast<unsigned char>(name[at + offset]) : 0;
  };
  if (byte(0) < 0x20 || byte(0) == 0x7F) {
    return 1;
  }
  if ((byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) || // C1
      (byte(0) == 0xD8 && byte(1) == 0x9C)) {                    // U+061C
    return 2;
  }
  const bool marks = byte(0) == 0xE2 && byte(1) == 0x80 &&
                     (byte(2) == 0x8E || byte(2) == 0x8F ||  // U+200E, U+200F
                      (byte(2) >= 0xAA && byte(2) <= 0xAE)); // U+202A-U+202E
  const bool isolates =
      byte(0) == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9; // U+2066-U+2069
  return marks || isolates ? 3 : 0;
}

std::string without_controls(std::string_view name) {
  std::string clean;
  for (std::size_t at = 0; at < name.size();) {
    if (const std::size_t length = control_length(name, at); length > 0) {
      clean += '_';
      at += length;
    } else {
      clean += name[at++];
    }
  }
  return clean;
}

// At most `limit` bytes, never cutting a UTF-8 sequence.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

std::string fitted(std::string name) {
  const std::size_t budget = FILE_NAME_LIMIT - LONGEST_COUNTER.size() - WORKING_SUFFIX_LIMIT;
  if (name.size() <= budget) {
    return name;
  }
  const SplitName split = split_file_name(name);
  if (split.extension.size() < budget / 2) {
    return std::string(cut_at_character(split.stem, budget - split.extension.size())) +
           split.extension;
  }
  return std::string(cut_at_character(name, budget));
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
    return fitted(without_controls(proposed));
  }
  const std::string_view segment = last_path_segment(address);
  if (usable(segment)) {
    return fitted(without_controls(segment));
  }
  return "download";
}

std::string_view given_download_name(std::string_view disposition_name,
                                     std::string_view attribute_name, std::string_view suggested) {
  if (!disposition_name.empty()) {
    return disposition_name;
  }
  return attribute_name.empty() ? suggested : attribute_name;
}

SplitName split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {std::string(name), ""};
  }
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

namespace {

std::filesystem::path first_download_folder(const DownloadFolderSources& sources) {
  if (auto folder = sources.env("XDG_DOWNLOAD_DIR")) {
    return utf8_path(*folder);
  }
  if (auto profile = sources.env("USERPROFILE")) {
    return utf8_path(*profile) / "Downloads";
  }
  if (sources.user_download_dir && !sources.user_download_dir->empty()) {
    return utf8_path(*sources.user_download_dir);
  }
  if (sources.home && !sources.home->empty()) {
    return utf8_path(*sources.home) / "Downloads";
  }
  return utf8_path(sources.temp);
}

} // namespace

std::filesystem::path download_folder(const DownloadFolderSources& sources) {
  auto folder = first_download_folder(sources);
  if (sources.home && !sources.home->empty() && same_folder(folder, utf8_path(*sources.home))) {
    folder = utf8_path(*sources.home) / "Downloads";
  }
  // A relative folder (the variable set empty, or to "Downloads") is read
  // from the working folder, as any relative path; the web views take whole
  // paths only, and WebKit waits for ever on any other.
  return from_working_folder(folder);
}

std::optional<std::filesystem::path> download_destination(const std::filesystem::path& folder,
                                                          std::string_view name) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const SplitName split = split_file_name(name);
  for (int n = 0; n <= DOWNLOAD_NAME_ATTEMPTS; ++n) {
    const auto candidate =
        n == 0 ? folder / utf8_path(name)
               : folder / utf8_path(split.stem + " (" + std::to_string(n) + ")" + split.extension);
    // A folder of that name counts as taken, whatever creating a file says.
    if (!taken(candidate) && create_new_file(candidate) != NewFile::taken) {
      return candidate;
    }
  }
  return std::nullopt;
}

void discard_unfinished_download(const std::filesystem::path& destination) {
  std::error_code error;
  if (std::filesystem::is_regular_file(destination, error) &&
      std::filesystem::file_size(destination, error) == 0 && !error) {
    std::filesystem::remove(destination, error);
  }
}

std::string download_toast(bool succeeded, const std::optional<std::string>& saved_path) {
  if (!succeeded) {
    return std::string(TOAST_FAILED);
  }
  if (!saved_path) {
    return std::string(TOAST_SAVED);
  }
  const std::string_view path = *saved_path;
  std::string_view name = path.substr(path.find_last_of(PATH_SEPARATORS) + 1);
  if (name.empty() || !is_valid_utf8(name)) {
    name = "file";
  }
  return std::string(TOAST_SAVED) + ": " + std::string(name);
}

std::string toast_script(std::string_view message) {
  return "window.toast&&window.toast(" + json_string_literal(message) + ")";
}

} // namespace zv
