#pragma once
// What the window answers when a page asks for a permission (notifications,
// the camera, the location...). The engine's page, asking for itself from the
// top of the window, is asked of the user once per permission; the answer is
// remembered per origin in a small JSON file in the user's configuration
// folder, and deleting the file forgets every answer. Frames of other sites,
// the packaged pages and everything else are refused without asking. Pure
// rules and file handling; the front end shows the question.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/toolkit.h"
#include "util/result.h"

namespace zv {

constexpr const char* PERMISSIONS_FILE = "permissions.json";

// The permissions a page may be asked about; `other` stands for whatever a
// toolkit reports that has no place here, and is always refused.
enum class Permission {
  notifications,
  geolocation,
  camera,
  microphone,
  camera_and_microphone,
  clipboard_read,
  pointer_lock,
  protected_media,
  other,
};

enum class PermissionAnswer { allow, deny, ask };

struct PermissionRequest {
  Permission kind = Permission::other;
  // The document that asks, and the window's top-level document.
  std::optional<Url> requester;
  std::optional<Url> top;
};

// origin ("scheme://host:port") → permission name → allowed.
using PermissionAnswers = std::map<std::string, std::map<std::string, bool>>;

// The name a permission is remembered under, and the words the question
// uses ("show notifications").
std::string_view permission_name(Permission kind);
std::string_view permission_wording(Permission kind);

// "scheme://host[:port]" of an address.
std::string origin_of(const Url& address);

// The rule: refuse, a remembered answer, or ask.
PermissionAnswer answer_permission(const PermissionRequest& request,
                                   const PermissionAnswers& remembered,
                                   std::uint16_t port = ENGINE_PORT);

// The question shown to the user, naming the site and the permission.
std::string permission_question(const Url& requester, Permission kind);

// The file's answers. A missing file holds none; one that cannot be read or
// parsed is an error that says so, and is left as it is.
Result<PermissionAnswers> load_permission_answers(const std::filesystem::path& file);
PermissionAnswers parse_permission_answers(std::string_view text, bool& valid);
std::string permission_answers_json(const PermissionAnswers& answers);
// Replaces the file whole, through a temporary file beside it.
std::optional<Error> save_permission_answers(const std::filesystem::path& file,
                                             const PermissionAnswers& answers);

} // namespace zv
