/*
 * Checks who may be given a permission such as the camera or notifications, and how the user's
 * answers are kept. A request carries the permission, the page asking and the page at the top; the
 * engine's own page is put to the user, unless an answer is remembered, and the rest is refused.
 * Remembered answers are a map from origin to permission name to yes or no, stored as a JSON file.
 * The later tests write that file, read it back and damage it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "page/permissions.h"
#include "support/workspace.h"

namespace zv {
namespace {

Url url(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
  Url address{scheme, host, port, "/", std::nullopt, ""};
  address.text = scheme + "://" + host;
  if (port) {
    address.text += ':';
    address.text += std::to_string(*port);
  }
  address.text += '/';
  return address;
}

// ENGINE and ENGINE_BY_ADDRESS may reach the same server, but their hosts differ, so they are
// separate origins and share no answers.
const Url ENGINE = url("http", "localhost", ENGINE_PORT);
const Url ENGINE_BY_ADDRESS = url("http", "127.0.0.1", ENGINE_PORT);
const Url STRANGER = url("https", "example.com", std::nullopt);
const Url PACKAGED = url("zorvane", "localhost", std::nullopt);

// To be asked about, the requester and the top page must both be the engine's, and the permission
// must be one the shell knows. If either address is missing the answer is deny, so an unknown
// caller never leads to a question.
TEST(Permissions, WhoIsAskedWhoIsRefused) {
  const struct {
    const char* what;
    Permission kind;
    std::optional<Url> requester;
    std::optional<Url> top;
    PermissionAnswer expected;
  } cases[] = {
      {"the engine's page for itself", Permission::notifications, ENGINE, ENGINE,
       PermissionAnswer::ask},
      {"the engine's page, the camera", Permission::camera, ENGINE, ENGINE, PermissionAnswer::ask},
      {"the engine's page, its location", Permission::geolocation, ENGINE, ENGINE,
       PermissionAnswer::ask},
      {"a frame of another site", Permission::notifications, STRANGER, ENGINE,
       PermissionAnswer::deny},
      {"the engine under another name, framed", Permission::notifications, ENGINE_BY_ADDRESS,
       ENGINE, PermissionAnswer::deny},
      {"the packaged page", Permission::notifications, PACKAGED, PACKAGED, PermissionAnswer::deny},
      {"another site at the top", Permission::notifications, STRANGER, STRANGER,
       PermissionAnswer::deny},
      {"nothing the shell knows", Permission::other, ENGINE, ENGINE, PermissionAnswer::deny},
      {"no requester", Permission::notifications, std::nullopt, ENGINE, PermissionAnswer::deny},
      {"no top-level page", Permission::notifications, ENGINE, std::nullopt,
       PermissionAnswer::deny},
  };
  for (const auto& c : cases) {
    // The empty second argument means that nothing is remembered, so "ask" here is the answer for
    // a first request.
    EXPECT_EQ(answer_permission({c.kind, c.requester, c.top}, {}), c.expected) << c.what;
  }
}

TEST(Permissions, ARememberedAnswerStandsForItsOriginAndPermissionOnly) {
  const PermissionAnswers remembered = {
      {"http://localhost:4395", {{"notifications", true}, {"camera", false}}}};
  const struct {
    Permission kind;
    Url page;
    PermissionAnswer expected;
  } cases[] = {
      {Permission::notifications, ENGINE, PermissionAnswer::allow},
      {Permission::camera, ENGINE, PermissionAnswer::deny},
      {Permission::microphone, ENGINE, PermissionAnswer::ask},
      {Permission::notifications, ENGINE_BY_ADDRESS, PermissionAnswer::ask},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_permission({c.kind, c.page, c.page}, remembered), c.expected)
        << permission_name(c.kind) << " " << c.page.text;
  }
  // A frame of another site gets nothing the engine was given.
  EXPECT_EQ(answer_permission({Permission::notifications, STRANGER, ENGINE}, remembered),
            PermissionAnswer::deny);
}

// The site is shown as its origin, with the port but without the slash that ends the page's text.
// Camera and microphone together make one question.
TEST(Permissions, TheQuestionNamesTheSiteAndThePermission) {
  EXPECT_EQ(permission_question(ENGINE, Permission::notifications),
            "http://localhost:4395 wants to show notifications.");
  EXPECT_EQ(permission_question(ENGINE, Permission::camera_and_microphone),
            "http://localhost:4395 wants to use your camera and microphone.");
}

TEST(Permissions, AnswersAreSavedAndLoadedBack) {
  test::TempDir dir;
  const auto file = dir / "config/app" / PERMISSIONS_FILE;
  // A file that does not exist yet is a success with no answers, which keeps a first run apart
  // from a file that cannot be read.
  auto missing = load_permission_answers(file);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  const PermissionAnswers answers = {
      {"http://localhost:4395", {{"notifications", true}, {"geolocation", false}}}};
  // A false result means success, since what comes back is an error if there is one. The
  // config/app folder does not exist beforehand, so saving also has to create it.
  EXPECT_FALSE(save_permission_answers(file, answers));
  // The exact text is compared: permissions sorted by name, so "geolocation" comes before
  // "notifications" whatever the order given, answers as the words "allow" and "deny", and a line
  // break at the end.
  EXPECT_EQ(test::read_file(file), R"({
  "http://localhost:4395": {
    "geolocation": "deny",
    "notifications": "allow"
  }
}
)");
  auto loaded = load_permission_answers(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, answers);
  // Deleting the file forgets every answer.
  std::filesystem::remove(file);
  loaded = load_permission_answers(file);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
}

// An unreadable file is an error and not an empty set of answers. The message must name the file
// and tell the user to delete it, which by the test above brings back a clean start.
TEST(Permissions, AFileThatCannotBeReadIsLeftAsItIsAndSaysSo) {
  test::TempDir dir;
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"broken JSON", [](const auto& file) { test::write_file(file, "{\"http://x\": "); }},
      {"not an object", [](const auto& file) { test::write_file(file, "[1, 2]"); }},
      {"a folder", [](const auto& file) { std::filesystem::create_directories(file); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own folder, so a file from one case cannot get in the way of
    // the directory made by another.
    const auto file = dir / std::to_string(n++) / PERMISSIONS_FILE;
    std::filesystem::create_directories(file.parent_path());
    c.make(file);
    const auto loaded = load_permission_answers(file);
    // The test must stop if loading succeeded, because the lines below read the error, which
    // exists only on failure.
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_NE(loaded.error().description.find(file.string()), std::string::npos) << c.what;
    EXPECT_NE(loaded.error().description.find("Delete it"), std::string::npos) << c.what;
  }
  // Entries it does not know are passed over, the rest is kept.
  bool valid = false;
  // "maybe" is neither "allow" nor "deny", so the camera is left without an answer; the value 3 is
  // not an object, so "x" goes altogether. Neither makes the file invalid, and the notifications
  // answer survives.
  const auto answers = parse_permission_answers(
      R"({"http://localhost:4395": {"camera": "maybe", "notifications": "allow"}, "x": 3})", valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(answers, (PermissionAnswers{{"http://localhost:4395", {{"notifications", true}}}}));
}

} // namespace
} // namespace zv
