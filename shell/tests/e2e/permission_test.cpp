/*
 * Follows a page's request to show notifications from the click to the answer, the file that
 * remembers it and the desktop's notification service. A Node server acts as the engine and prints
 * the page's reports to the bridge log, while a Python service logs the notifications. The tests
 * click with xdotool and read and press the question through the accessibility tree. SetUp waits
 * for the service to be ready before a test starts the program.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "e2e/desktop_fixture.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path HERE = fs::path(__FILE__).parent_path();

// An engine whose page asks to show notifications when the user clicks it
// anywhere (WebKit lets a page ask only in answer to the user), and reports
// each step as "state <permission>", "answer <answer>", "clicked". It shows
// one notification when allowed. With a file "framed" in its folder, the page
// is all a frame of another origin (127.0.0.1 for localhost) that asks the
// same way and reports "frame <answer>".
constexpr std::string_view ASKING = R"JS(
const http = require('http');
const fs = require('fs');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const button = '<button id="ask" style="position:fixed;inset:0;width:100%;height:100%;' +
  'background:#fff;border:0">Ask</button>';
const asking = button + `<script>
const report = (what) => fetch('/report/' + encodeURIComponent(what), {mode: 'no-cors'});
report('state ' + Notification.permission);
document.getElementById('ask').onclick = async () => {
  const answer = await Notification.requestPermission();
  await report('answer ' + answer);
  if (answer === 'granted') {
    const shown = new Notification('Hello', {body: 'from the engine'});
    shown.onclick = () => report('clicked');
  }
};
</script>`;
const framing = `<iframe src="http://127.0.0.1:${port}/inner"
  style="position:fixed;inset:0;width:100%;height:100%;border:0"></iframe>`;
const inner = button + `<script>
document.getElementById('ask').onclick = () => Notification.requestPermission().then((answer) =>
  fetch('http://localhost:${port}/report/' + encodeURIComponent('frame ' + answer), {mode: 'no-cors'}));
</script>`;
http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/bridge/quit') {
    res.end('{"ok":true}');
    setTimeout(() => process.exit(0), 50);
    return;
  }
  if (req.url.startsWith('/report/')) {
    console.log(decodeURIComponent(req.url.slice('/report/'.length)));
  }
  const page = req.url === '/inner' ? inner : fs.existsSync('framed') ? framing : asking;
  res.writeHead(200, {'zv-version': 'test', 'content-type': 'text/html'});
  res.end('<!doctype html><body style="background:#fff">' + page);
}).listen(port, '127.0.0.1');
)JS";

class Permissions : public test::Desktop {
protected:
  void SetUp() override {
    Desktop::SetUp();
    test::write_file(dir / "bridge.js", ASKING);
    SpawnRequest request;
    request.program = "/usr/bin/setpriv";
    // setpriv has the kernel kill the service when the process that started it dies, so a crashed
    // test leaves none behind; the bare -- ends setpriv's own options.
    request.args = {"--pdeathsig",
                    "KILL",
                    "--",
                    "/usr/bin/python3",
                    (HERE / "notification_service.py").string(),
                    (dir / "click").string()};
    request.env = session.env();
    auto output = open_for_append(dir / "notifications.log");
    ASSERT_TRUE(output);
    // Points to a local, so output has to live until spawn_process has returned.
    request.out = &*output;
    auto started = spawn_process(request);
    ASSERT_TRUE(started);
    service.emplace(std::move(*started));
    ASSERT_TRUE(
        test::eventually([&] { return notifications().find("ready") != std::string::npos; }));
  }

  // NO_AT_BRIDGE=1 would switch off GTK's accessibility bridge, through which a11y() sees the
  // window's question; 0 keeps it on.
  ChildProcess start_program() { return start({{"NO_AT_BRIDGE", "0"}}); }

  // The user clicks the page, which asks.
  void click_page() {
    const std::string window = visible_window();
    // xdotool prints X, Y, WIDTH and HEIGHT as shell assignments for eval: X=100 and WIDTH=800
    // click at 500. The button fills the page, so the middle hits it.
    session.run("eval $(xdotool getwindowgeometry --shell " + window +
                "); xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1");
  }

  // The newline before the prefix ties the match to the start of a line, and at + 1 steps over it.
  // The last match counts, so after two runs it gives the second one's line; empty when nothing
  // matches.
  std::string last_line(const std::string& prefix) {
    const std::string log = bridge_log();
    const auto at = log.rfind("\n" + prefix);
    return at == std::string::npos ? "" : log.substr(at + 1, log.find('\n', at + 1) - at - 1);
  }

  std::string notifications() { return test::read_file(dir / "notifications.log"); }

  // The arguments go into a shell command as they are, so callers quote names themselves. The
  // script's errors are dropped, so its failure shows as missing text.
  std::string a11y(const std::string& arguments) {
    return session.run("/usr/bin/python3 " + (HERE / "a11y_tree.py").string() +
                       " zorvane-desktop " + arguments + " 2>/dev/null");
  }

  // The question the window shows, as a screen reader reads it.
  bool asked(const std::string& question) { return a11y("").find(question) != std::string::npos; }

  fs::path answers_file() {
    return session.config_home() / "com.merrowdale.zorvane.desktop/permissions.json";
  }

  std::optional<ChildProcess> service;
};

constexpr const char* QUESTION = "http://localhost:4395 wants to show notifications.";

TEST_F(Permissions, TheUserIsAskedOnceAndTheAnswerIsRemembered) {
  const struct {
    const char* button;
    const char* answer;
    const char* remembered;
    // What the page reads before it asks again. WebKitGTK tells a page of a
    // refused origin "default", as if never asked; asking is refused at once.
    const char* state;
  } cases[] = {
      {"Allow", "granted", "allow", "granted"},
      {"Block", "denied", "deny", "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // Forgets the answer of the case before, which would otherwise settle this one without a
    // question; a missing file is no error.
    fs::remove(answers_file());
    const std::string given = std::string("answer ") + c.answer;
    // The log runs on through both cases, so later counts are relative to these. Block begins with
    // answers at 2, same at 0 and states at 2, and its two runs bring the states to 3 and then 4.
    const std::size_t answers = log_lines("answer ");
    const std::size_t same = log_lines(given);
    const std::size_t states = log_lines("state ");
    {
      ChildProcess program = start_program();
      ASSERT_TRUE(test::eventually([&] { return log_lines("state ") == states + 1; }, 90s))
          << bridge_log();
      click_page();
      ASSERT_TRUE(test::eventually([&] { return asked(QUESTION); }, 30s)) << bridge_log();
      EXPECT_EQ(a11y(std::string("--press \"") + c.button + "\""), "true\n");
      ASSERT_TRUE(test::eventually([&] { return log_lines(given) == same + 1; }, 30s))
          << bridge_log();
      // Read while the program still runs: the answer must be on disk by now, not just after the
      // quit.
      EXPECT_NE(test::read_file(answers_file())
                    .find(std::string("\"notifications\": \"") + c.remembered + "\""),
                std::string::npos);
      EXPECT_EQ(stop(program, SIGTERM), 0);
    }
    // Asked no more: the page finds its answer at once.
    ChildProcess program = start_program();
    ASSERT_TRUE(test::eventually([&] { return log_lines("state ") == states + 2; }, 90s))
        << bridge_log();
    EXPECT_EQ(last_line("state "), std::string("state ") + c.state) << bridge_log();
    click_page();
    // Waits for an answer of either kind, so that a wrong one fails at the next check instead of
    // running out the 90 seconds.
    ASSERT_TRUE(test::eventually([&] { return log_lines("answer ") == answers + 2; }, 90s))
        << bridge_log();
    EXPECT_EQ(log_lines(given), same + 2) << bridge_log();
    EXPECT_FALSE(asked(QUESTION));
    EXPECT_EQ(stop(program, SIGTERM), 0);
  }
}

TEST_F(Permissions, AnAllowedNotificationReachesTheDesktopAndItsClickBringsTheWindowBack) {
  ChildProcess program = start_program();
  ASSERT_TRUE(test::eventually([&] { return log_lines("state ") == 1; }, 90s)) << bridge_log();
  click_page();
  ASSERT_TRUE(test::eventually([&] { return asked(QUESTION); }, 30s)) << bridge_log();
  EXPECT_EQ(a11y("--press Allow"), "true\n");
  ASSERT_TRUE(test::eventually(
      [&] { return notifications().find("\"summary\": \"Hello\"") != std::string::npos; }, 30s))
      << notifications() << bridge_log();
  EXPECT_NE(notifications().find("\"body\": \"from the engine\""), std::string::npos);

  close_window();
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  // The service was given this path at its start; the file's appearance is its signal to click the
  // notification.
  test::write_file(dir / "click", "");
  EXPECT_TRUE(test::eventually([&] { return !visible_window().empty(); }, 30s));
  EXPECT_TRUE(test::eventually([&] { return log_lines("clicked") == 1; }, 30s)) << bridge_log();
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

TEST_F(Permissions, AFrameOfAnotherSiteIsRefusedWithoutAQuestion) {
  // The server looks for this file at each page request, so it has to exist before the program
  // starts.
  test::write_file(dir / "framed", "");
  ChildProcess program = start_program();
  // Until the frame has loaded a click lands on the page around it.
  ASSERT_TRUE(test::eventually(
      [&] {
        click_page();
        return log_lines("frame ") > 0;
      },
      90s))
      << bridge_log();
  // The clicks are repeated until an answer comes, so there may be several: three reports need
  // three denials.
  EXPECT_EQ(log_lines("frame denied"), log_lines("frame ")) << bridge_log();
  // This shorter text catches a question in the name of any origin, not just the one in QUESTION.
  EXPECT_EQ(a11y("").find("wants to"), std::string::npos);
  // A refusal made without the user must not be stored as the user's answer.
  EXPECT_FALSE(fs::exists(answers_file()));
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

} // namespace
} // namespace zv
