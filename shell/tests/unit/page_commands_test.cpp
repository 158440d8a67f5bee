/*
 * Checks the commands a packaged page can send to the shell: reading the status, opening a
 * download page and retrying the start. Each call names the page it came from, a command and its
 * arguments as JSON text, and gets back a success flag with a text. The answer comes at once even
 * for a retry, whose work goes on in the background, so that test has to wait for its effects.
 */
#include <gtest/gtest.h>

#include "engine/status.h"
#include "page/commands.h"
#include "support/fake_toolkit.h"
#include "support/loopback_server.h"
#include "support/workspace.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// shell is declared before app because members are built in that order and app is constructed from
// it. run() always calls as the splash page, so the check on the caller passes and the test
// reaches the command itself.
struct PageCommands : testing::Test {
  ShellRef shell = std::make_shared<Shell>();
  test::FakeToolkit app{shell};
  std::optional<Url> splash = test::splash_address();

  CommandReply run(std::string_view name, std::string_view arguments = "{}") {
    return run_page_command(app, shell, splash, name, arguments);
  }
};

// Before any status is set, both strings are empty rather than absent. Quotes, backslashes and
// line breaks must be escaped to keep the reply valid JSON, while the two non-ASCII characters go
// through as they are. The arguments are not needed here, so "null" is accepted.
TEST_F(PageCommands, StatusIsAPairOfStringsStageFirst) {
  EXPECT_EQ(run("shell_status").text, R"(["",""])");
  set_status(app, *shell, "error", "said \"no\" \\ \n\u00e9\u2014");
  const CommandReply reply = run("shell_status", "null");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "[\"error\",\"said \\\"no\\\" \\\\ \\n\u00e9\u2014\"]");
}

TEST_F(PageCommands, OpenMapsOnlyExactlyNodeToNodeJs) {
  const struct {
    std::string arguments;
    std::string_view opened;
  } cases[] = {
      {R"({"what":"node"})", NODE_DOWNLOAD_URL},
      {R"({"what":"download"})", PRODUCT_DOWNLOAD_URL},
      {R"({"what":""})", PRODUCT_DOWNLOAD_URL},
      {R"({"what":"Node"})", PRODUCT_DOWNLOAD_URL},
      {R"({"what":"NODE","extra":1})", PRODUCT_DOWNLOAD_URL},
  };
  for (const auto& c : cases) {
    // The fake adds to this list on each open, so it is emptied to compare one case at a time.
    app.opened.clear();
    const CommandReply reply = run("shell_open", c.arguments);
    EXPECT_TRUE(reply.ok) << c.arguments;
    EXPECT_EQ(reply.text, "null");
    EXPECT_EQ(app.opened, std::vector<std::string>{std::string(c.opened)}) << c.arguments;
  }
}

// A missing, null or numeric "what", an array and broken JSON are all errors. An empty string is
// not: it is still a string and leads to the product page, as the test above shows.
TEST_F(PageCommands, OpenWithoutAStringWhatIsRejected) {
  for (const char* arguments :
       {"", "null", "{}", R"({"what":1})", R"({"what":null})", "[\"node\"]", "{not json"}) {
    const CommandReply reply = run("shell_open", arguments);
    EXPECT_FALSE(reply.ok) << arguments;
    EXPECT_NE(reply.text.find("shell_open"), std::string::npos);
  }
  EXPECT_TRUE(app.opened.empty());
}

TEST_F(PageCommands, UnknownNamesAreRejected) {
  for (const char* name : {"Shell_Status", "SHELL_RETRY", "shell_quit", ""}) {
    const CommandReply reply = run(name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_NE(reply.text.find("unknown command"), std::string::npos);
  }
}

TEST_F(PageCommands, OnlyPackagedPagesAreAnswered) {
  const std::optional<Url> others[] = {
      test::engine_address(4395), std::nullopt,
      Url{"https", "example.org", {}, "/", {}, "https://example.org/"}};
  for (const auto& page : others) {
    for (const char* name : {"shell_status", "shell_open", "shell_retry"}) {
      const CommandReply reply =
          run_page_command(app, app.shell(), page, name, R"({"what":"node"})");
      EXPECT_FALSE(reply.ok) << name;
    }
  }
  EXPECT_TRUE(app.opened.empty());
  // A retry would run in the background and could set a stage only after the reply, so the check
  // gives it a moment to show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_status(*shell).stage, ""); // no retry ran
}

TEST_F(PageCommands, RetryAnswersAtOnceAndStartsOnce) {
  // A start that takes its time: the engine's folder holds a script that never
  // answers, so the start waits for it.
  test::TempDir dir;
  test::write_file(dir / "bridge.js", "setInterval(() => {}, 1000);");
  Tuning tuning;
  tuning.port = test::free_port();
  tuning.ready_timeout = 2s;
  // The search captures dir by reference, so dir has to outlive any start that uses it.
  shell =
      std::make_shared<Shell>(tuning, Searches{[&] { return std::optional(dir.path()); },
                                               [] { return std::optional(test::node_program()); }});
  // The fixture's app was built with the earlier shell and must be moved to the new one before a
  // command runs.
  app.reset(shell);
  app.window->set_url(splash);

  EXPECT_EQ(run("shell_retry").text, "null");
  ASSERT_TRUE(test::eventually([&] {
    // The start runs alongside the test and sets child, so it is read only under the mutex. Once
    // child has a value, the first start is known to be under way.
    std::lock_guard lock(shell->mutex);
    return shell->child.has_value();
  }));
  // A second start that really ran would push its status to the page as scripts, so the count is
  // taken before the second retry and compared after it.
  const std::size_t pushes = app.window->scripts().size();
  EXPECT_EQ(run("shell_retry", R"({"ignored":true})").text, "null");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app.window->scripts().size(), pushes); // the second start returned at once
  ASSERT_TRUE(test::eventually([&] { return read_status(*shell).stage == "error"; }));
  // The script never exits by itself, so the test ends the process and waits for it, or it would
  // live on after the test.
  std::lock_guard lock(shell->mutex);
  shell->child->end_tree();
  shell->child->wait(5s);
}

} // namespace
} // namespace zv
