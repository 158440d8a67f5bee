/*
 * Turns a page's request into allow, deny or ask, and keeps the user's answers as JSON. The KNOWN
 * table ties each permission to its stored name and its wording, and a kind missing from it is
 * denied. Answers are looked up by the requester's origin and then by the permission's name, so
 * changing either string orphans what was saved. Loading skips entries it does not understand,
 * while saving writes a temporary file and renames it over the old one.
 */
#include "page/permissions.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "app/main_window.h"
#include "platform/file.h"

namespace zv {
namespace {

using nlohmann::json;

// A few lines an origin; a larger file is not ours to read.
constexpr std::uintmax_t PERMISSIONS_FILE_LIMIT = 1024 * 1024;
constexpr int TEMPORARY_ATTEMPTS = 8;

struct Known {
  Permission kind;
  std::string_view name;
  std::string_view wording;
};

constexpr std::array<Known, 8> KNOWN = {{
    {Permission::notifications, "notifications", "show notifications"},
    {Permission::geolocation, "geolocation", "know your location"},
    {Permission::camera, "camera", "use your camera"},
    {Permission::microphone, "microphone", "use your microphone"},
    {Permission::camera_and_microphone, "camera-and-microphone", "use your camera and microphone"},
    {Permission::clipboard_read, "clipboard-read", "read your clipboard"},
    {Permission::pointer_lock, "pointer-lock", "hide and lock your mouse pointer"},
    {Permission::protected_media, "protected-media", "play protected media"},
}};

// Returns null for Permission::other, which has no row; callers use that to pick a fallback text
// or to refuse.
const Known* known(Permission kind) {
  for (const auto& entry : KNOWN) {
    if (entry.kind == kind) {
      return &entry;
    }
  }
  return nullptr;
}

} // namespace

std::string_view permission_name(Permission kind) {
  const Known* entry = known(kind);
  return entry != nullptr ? entry->name : "other";
}

std::string_view permission_wording(Permission kind) {
  const Known* entry = known(kind);
  return entry != nullptr ? entry->wording : "use a feature of this computer";
}

std::string origin_of(const Url& address) {
  std::string origin = address.scheme + "://" + address.host;
  if (address.port) {
    // Appended piece by piece: mingw-w64's GCC at -O3 takes a sum with a
    // literal on the left for an overlapping copy.
    origin += ':';
    origin += std::to_string(*address.port);
  }
  return origin;
}

// Checks run from refusal to memory to question. Both optionals are tested before they are
// dereferenced, and a stored answer is consulted only once the request has passed, so a remembered
// "allow" cannot help a frame whose origin differs from the top document's.
PermissionAnswer answer_permission(const PermissionRequest& request,
                                   const PermissionAnswers& remembered, std::uint16_t port) {
  // Only the engine's own page, for itself: a frame of another site would
  // borrow the trust the user gives the engine, and the packaged pages need
  // nothing.
  if (known(request.kind) == nullptr || !request.requester || !request.top ||
      !is_engine_page(request.top, port) ||
      origin_of(*request.requester) != origin_of(*request.top)) {
    return PermissionAnswer::deny;
  }
  // A missing origin and a missing permission under a known origin both fall through to `ask`; a
  // stored false is an answer and denies.
  const auto site = remembered.find(origin_of(*request.requester));
  if (site != remembered.end()) {
    const auto answer = site->second.find(std::string(permission_name(request.kind)));
    if (answer != site->second.end()) {
      return answer->second ? PermissionAnswer::allow : PermissionAnswer::deny;
    }
  }
  return PermissionAnswer::ask;
}

std::string permission_question(const Url& requester, Permission kind) {
  return origin_of(requester) + " wants to " + std::string(permission_wording(kind)) + ".";
}

// `valid` tells a broken document from one that merely holds no answers: "{}" gives an empty map
// with `valid` true, while "[]" or malformed text gives an empty map with `valid` false.
PermissionAnswers parse_permission_answers(std::string_view text, bool& valid) {
  PermissionAnswers answers;
  // The last argument turns exceptions off, so malformed text yields a discarded value, which is
  // not an object.
  const json parsed = json::parse(text, nullptr, false);
  valid = parsed.is_object();
  if (!valid) {
    return answers;
  }
  for (const auto& [origin, entries] : parsed.items()) {
    if (!entries.is_object()) {
      continue;
    }
    for (const auto& [name, allowed] : entries.items()) {
      // Anything but the two exact words is dropped, so that permission is asked about again
      // instead of being guessed.
      if (allowed.is_string() && (allowed == "allow" || allowed == "deny")) {
        answers[origin][name] = allowed == "allow";
      }
    }
  }
  return answers;
}

Result<PermissionAnswers> load_permission_answers(const std::filesystem::path& file) {
  std::error_code error;
  // symlink_status looks at the entry itself, so a link whose target is gone is not mistaken for a
  // missing file; it goes on to the read, which fails and reports the error.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
    return PermissionAnswers{};
  }
  const auto text = read_regular_file(file, PERMISSIONS_FILE_LIMIT);
  bool valid = false;
  auto answers = parse_permission_answers(text.value_or(""), valid);
  if (!text || !valid) {
    return Error{file.string() +
                 " cannot be read as the remembered answers to the pages' permission requests; "
                 "it is left as it is and answers given now last until the program ends. "
                 "Delete it to start afresh."};
  }
  return answers;
}

std::string permission_answers_json(const PermissionAnswers& answers) {
  // Starts as an object so that an empty map is written as "{}", which parses as valid; a default
  // json value would be written as null and rejected on the next load.
  json result = json::object();
  for (const auto& [origin, entries] : answers) {
    for (const auto& [name, allowed] : entries) {
      result[origin][name] = allowed ? "allow" : "deny";
    }
  }
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw.
  return result.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<Error> save_permission_answers(const std::filesystem::path& file,
                                             const PermissionAnswers& answers) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    return Error{os_error_text(error.value())};
  }
  // Under a name nobody can guess, created where nothing is.
  std::random_device random;
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    // ".new-", sixteen hexadecimal digits and the terminator take 22 of the 24 bytes.
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".new-%08x%08x", random(), random());
    // Kept in the same folder as the final file, since a rename cannot cross file systems.
    const auto temporary = std::filesystem::path(file).concat(suffix);
    auto opened = open_new_file(temporary);
    // Each attempt draws a fresh name, so a collision costs one try; a lasting failure uses up the
    // attempts and ends in the error below.
    if (!opened) {
      continue;
    }
    // The handle is emptied right after the write, so the file is closed before it is renamed.
    const bool written = write_all(*opened, permission_answers_json(answers));
    *opened = FileHandle();
    if (written) {
      std::filesystem::rename(temporary, file, error);
    }
    // A failed write or rename leaves the old answers in place, and the temporary file is removed.
    // This reuses `error`, which is why the message carries no system reason.
    if (!written || error) {
      std::filesystem::remove(temporary, error);
      return Error{file.string() + " could not be written"};
    }
    return std::nullopt;
  }
  return Error{file.string() + " could not be written"};
}

} // namespace zv
