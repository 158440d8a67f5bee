/*
 * Loads the splash page into live web views and reads the outcome back from its document: the look
 * each stage gives, and which bridge commands are answered or refused. A status reaches the page
 * either as a script from status_script, evaluated directly, or through set_status on the shell,
 * which the page can also fetch with shell_status. Every shell here has searches that find
 * nothing, so a retry ends in "missing" instead of launching an engine. Answers arrive through the
 * GLib main loop, so tests wait with spin_until or wait_for_page first, and eval's results are
 * compared as JSON text, strings with their quotes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "desktop/gtk/main_window.h"
#include "desktop/gtk/packaged_pages.h"
#include "desktop/gtk/toolkit.h"
#include "engine/status.h"
#include "support/loopback_server.h"
#include "webview_harness.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::eval;

const std::string SPLASH(SPLASH_URL);

// What the user sees of the page, read from the live document.
constexpr const char* LOOK = R"JS(({
  bar: document.body.classList.contains('idle') ? 'hidden' : 'moving',
  box: document.getElementById('msg').classList.contains('err'),
  row: document.getElementById('actions').classList.contains('on')
    ? ['get', 'node', 'retry'].filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none')
    : [],
  text: document.getElementById('msg').textContent,
}))JS";

using Row = std::vector<std::string>;

// Gives the same four keys as the LOOK script, so one comparison covers the whole look. The row
// has to be listed in LOOK's order (get, node, retry), since JSON arrays compare by position; an
// empty row matches its [].
nlohmann::json look(std::string bar, bool box, Row row, std::string text) {
  // Every inner pair begins with a string, which is what makes nlohmann::json build an object here
  // and not an array of arrays.
  return {{"bar", bar}, {"box", box}, {"row", row}, {"text", text}};
}

// The splash page in the program's own window, with a shell whose starts
// find nothing (so Try again ends in "missing").
class Splash : public testing::Test {
protected:
  // The toolkit is told of the window once it exists, and the page is fully loaded before a test
  // body runs. A failed assertion here makes GoogleTest skip the body, so no test reads a
  // half-loaded page.
  void SetUp() override {
    window = gtk::MainWindow::create(nullptr, toolkit, std::nullopt);
    toolkit.set_main_window(window);
    view = window->web_view();
    ASSERT_TRUE(test::wait_for_page(view, SPLASH));
  }

  // With exceptions turned off, a result that is not JSON (eval gives "error: ..." for a failed
  // script) becomes a discarded value, which equals no expected look.
  nlohmann::json current_look() { return nlohmann::json::parse(eval(view, LOOK), nullptr, false); }
  // Evaluates the status script in the page itself, without going through set_status; eval returns
  // after the script has run, so the look can be read straight away.
  void push(const std::string& stage, const std::string& message) {
    eval(view, status_script(stage, message));
  }

  // Static, because it is called while the fixture's first member is still being initialised.
  static Tuning quiet_port() {
    // Never the real engine port: an engine running there would be shown.
    Tuning tuning;
    tuning.port = test::free_port();
    return tuning;
  }

  // Declared before the toolkit, which is built from it; members are destroyed in reverse order,
  // so the window is let go before the toolkit and the toolkit before this reference.
  ShellRef shell = std::make_shared<Shell>(
      quiet_port(), Searches{[] { return std::nullopt; }, [] { return std::nullopt; }});
  gtk::GtkToolkit toolkit{nullptr, shell};
  std::shared_ptr<gtk::MainWindow> window;
  // Borrowed from the window: the fixture takes no reference of its own.
  WebKitWebView* view = nullptr;
};

TEST_F(Splash, StartsInTheWaitingLook) {
  // The load-time shell_status found an empty stage: nothing changed.
  EXPECT_EQ(current_look(), look("moving", false, {}, "Starting Zorvane\u2026"));
  EXPECT_EQ(eval(view, "document.title"), R"("Zorvane Workspace")");
  // An image that failed to load keeps a naturalWidth of 0, so this shows that the packaged logo
  // was really served.
  EXPECT_EQ(eval(view, "document.querySelector('.logo').naturalWidth > 0"), "true");
}

// The cases share one page and run in order, so each starts from the look the last one left. "ok"
// with no message follows "Zorvane stopped" and must bring the waiting text back, and the final
// "starting" must undo the idle bar and the buttons of the unknown stage before it.
TEST_F(Splash, PresentsEachStage) {
  const struct {
    const char* stage;
    const char* message;
    nlohmann::json expected;
  } cases[] = {
      {"starting", "", look("moving", false, {}, "Starting Zorvane\u2026")},
      {"restarting", "Zorvane stopped", look("moving", false, {}, "Zorvane stopped")},
      {"ok", "", look("moving", false, {}, "Starting Zorvane\u2026")},
      {"error", "bad\nworse", look("hidden", true, {"retry"}, "bad\nworse")},
      {"missing", "install it", look("hidden", false, {"get", "retry"}, "install it")},
      {"nonode", "get node", look("hidden", false, {"node", "retry"}, "get node")},
      {"whatever", "odd", look("hidden", false, {"retry"}, "odd")},
      {"starting", "back", look("moving", false, {}, "back")},
  };
  for (const auto& c : cases) {
    push(c.stage, c.message);
    EXPECT_EQ(current_look(), c.expected) << c.stage;
  }
}

TEST_F(Splash, MarkupInAMessageIsShownLiterally) {
  push("error", "<b>bold</b> & <img src=x onerror=alert(1)>");
  // Parsed as HTML, the message would leave two child elements, b and img, and a textContent of
  // "bold & ".
  EXPECT_EQ(eval(view, "document.getElementById('msg').children.length"), "0");
  EXPECT_EQ(eval(view, "document.getElementById('msg').textContent"),
            R"("<b>bold</b> & <img src=x onerror=alert(1)>")");
}

TEST_F(Splash, TryAgainShowsTheWaitingLookAtOnceThenTheShellsAnswer) {
  set_status(toolkit, *shell, "error", "Zorvane didn't start.");
  // set_status reaches the page through the main loop, so the error look is awaited; without it
  // the waiting look below would prove nothing.
  ASSERT_TRUE(test::spin_until([&] { return current_look()["bar"] == "hidden"; }));
  // The click and the reading are one script, so no answer from the shell can come between them:
  // what is read is what the click handler did by itself.
  const auto at_once = nlohmann::json::parse(
      eval(view, std::string("document.getElementById('retry').click();") + LOOK), nullptr, false);
  EXPECT_EQ(at_once, look("moving", false, {}, "Starting Zorvane\u2026"));
  // The retry ran a start, which found no workspace and said so.
  EXPECT_TRUE(test::spin_until([&] {
    return current_look() == look("hidden", false, {"get", "retry"}, std::string(MSG_MISSING));
  }));
}

TEST_F(Splash, StatusSetBeforeTheLoadIsFetchedByThePage) {
  set_status(toolkit, *shell, "nonode", "need \"node\" \\ here\n\u00e9");
  // The reload discards the document along with any status already shown in it, so the look below
  // has to come from the new page's own request. The quotes, backslash, newline and accent check
  // that the text survives the trip.
  webkit_web_view_reload(view);
  ASSERT_TRUE(test::wait_for_page(view, SPLASH));
  // The load may be complete before the page's request is answered, hence the polling.
  EXPECT_TRUE(test::spin_until([&] {
    return current_look() ==
           look("hidden", false, {"node", "retry"}, "need \"node\" \\ here\n\u00e9");
  })) << current_look();
}

TEST_F(Splash, StatusCommandAnswersAPairThroughTheBridge) {
  set_status(toolkit, *shell, "error", "a \"quoted\" \\ line\nnext \u2014 \u00e9");
  // The pair comes back as a JSON array: quotes, backslash and newline are escaped, while the dash
  // and the accent stay plain UTF-8.
  EXPECT_EQ(test::eval_async(view, "return await shellBridge.invoke('shell_status');"),
            "[\"error\",\"a \\\"quoted\\\" \\\\ line\\nnext \u2014 \u00e9\"]");
  // Command names are matched by case, and a refusal reaches the page as a real Error, not as a
  // bare string.
  EXPECT_EQ(test::eval_async(view,
                             "try { await shellBridge.invoke('Shell_Status'); return 'resolved'; }"
                             " catch (e) { return e instanceof Error; }"),
            "true");
}

// Any script may post on the raw channel: what is no request is answered as
// such, and runs nothing.
TEST_F(Splash, ARawMessageThatIsNoRequestIsRefusedWithTheReason) {
  // In turn a bare string, an object whose command is a number, an array, and the text "null",
  // which is a string too.
  for (const char* message : {"'shell_retry'", "{command: 5}", "[1, 2]", "JSON.stringify(null)"}) {
    EXPECT_EQ(test::eval_async(view, std::string("try { await window.webkit.messageHandlers.zvShell"
                                                 ".postMessage(") +
                                         message +
                                         "); return 'answered'; }"
                                         " catch (e) { return String(e.message); }"),
              R"("a page command is an object with the string `command` and its `args`")")
        << message;
  }
  EXPECT_EQ(read_status(*shell).stage, "");
}

TEST(SplashWithoutBridge, WorksAsAStaticPage) {
  // A plain web view: the packaged scheme but no bridge.
  gtk::register_packaged_scheme(webkit_web_context_get_default());
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // A new widget's reference is floating and no container takes this one, so the test sinks it and
  // gives it up at the end.
  g_object_ref_sink(view);
  webkit_web_view_load_uri(view, SPLASH.c_str());
  ASSERT_TRUE(test::wait_for_page(view, SPLASH));
  // The counters go in before the status and the clicks, so an exception or a rejected promise
  // from either is counted.
  eval(view, "window.failures = 0; window.addEventListener('error', () => window.failures++);"
             "window.addEventListener('unhandledrejection', () => window.failures++);");
  EXPECT_EQ(eval(view, "typeof window.shellBridge"), R"("undefined")");
  eval(view, status_script("missing", "gone"));
  eval(view, "document.getElementById('get').click(); document.getElementById('retry').click();");
  // "missing" had set the idle class; the click on retry took it away even with no bridge to call.
  EXPECT_EQ(eval(view, "document.body.classList.contains('idle')"), "false");
  // Unhandled rejections are reported after the script that caused them, so the loop runs a while
  // before the count is read.
  test::spin_until([] { return false; }, 200ms);
  EXPECT_EQ(eval(view, "window.failures"), "0");
  g_object_unref(view);
}

// WebKitGTK answers prefers-reduced-motion from the desktop's setting for
// animations (GNOME's "Reduce animation" turns it off).
TEST(SplashMotion, TheBarStandsStillWhenTheDesktopAsksForLessMotion) {
  gtk::register_packaged_scheme(webkit_web_context_get_default());
  const struct {
    gboolean animations;
    const char* stripe;
  } cases[] = {{TRUE, R"("slide")"}, {FALSE, R"("none")"}};
  for (const auto& c : cases) {
    // Set before the view exists, so the page is styled under this setting from its first load.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", c.animations, nullptr);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(view);
    webkit_web_view_load_uri(view, SPLASH.c_str());
    ASSERT_TRUE(test::wait_for_page(view, SPLASH));
    EXPECT_EQ(eval(view, "getComputedStyle(document.querySelector('.bar span')).animationName"),
              c.stripe)
        << c.animations;
    // left + right is twice a centre, so a difference under 2 means centres less than one pixel
    // apart: a bar from 100 to 300 and a stripe from 160 to 240 both give 400.
    if (!c.animations) {
      // At rest in the middle of the bar, where it still says "working".
      EXPECT_EQ(eval(view, R"JS((() => {
        const bar = document.querySelector('.bar').getBoundingClientRect();
        const stripe = document.querySelector('.bar span').getBoundingClientRect();
        return Math.abs((stripe.left + stripe.right) - (bar.left + bar.right)) < 2;
      })())JS"),
                "true");
    }
    g_object_unref(view);
  }
  // The setting is shared by the whole process, so later tests get their animations back.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
}

TEST(PageBridge, CommandsFromTheEnginePageAreRejected) {
  // The engine's page is the one other page the window shows.
  test::LoopbackServer engine([](std::size_t) {
    return test::Reply{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<h1>engine</h1>"};
  });
  Tuning tuning;
  // The window's shell takes the loopback server's port as its engine port, which makes the page
  // served there the engine's page.
  tuning.port = engine.port();
  auto shell = std::make_shared<Shell>(
      tuning, Searches{[] { return std::nullopt; }, [] { return std::nullopt; }});
  gtk::GtkToolkit toolkit{nullptr, shell};
  auto window = gtk::MainWindow::create(nullptr, toolkit, std::nullopt);
  toolkit.set_main_window(window);
  const std::string address = "http://127.0.0.1:" + std::to_string(engine.port()) + "/";
  webkit_web_view_load_uri(window->web_view(), address.c_str());
  ASSERT_TRUE(test::wait_for_page(window->web_view(), address));
  // Gives shell_status something to disclose, and gives a retry a stage to replace.
  set_status(toolkit, *shell, "error", "secret");
  for (const char* command : {"shell_status", "shell_retry", "shell_open"}) {
    EXPECT_EQ(test::eval_async(window->web_view(), std::string("try { await shellBridge.invoke('") +
                                                       command +
                                                       "', {what: 'node'}); return 'answered'; }"
                                                       " catch (e) { return String(e.message); }"),
              R"("page commands are answered only on the shell's own pages")")
        << command;
  }
  // Leaves time for a retry that had slipped through to change the stage.
  test::spin_until([] { return false; }, 200ms);
  EXPECT_EQ(read_status(*shell).stage, "error"); // no retry ran
}

// The page on its way out still runs while the packaged page loads: it must
// not be answered on the packaged page's behalf.
TEST(PageBridge, CommandsFromAPageOnItsWayOutAreRejected) {
  // The page calls the bridge from beforeunload and cannot report the answers once it is gone, so
  // the test looks at the effects instead: addresses opened and the shell's stage.
  test::LoopbackServer engine([](std::size_t) {
    return test::Reply{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<h1>engine</h1><script>"
                       "addEventListener('beforeunload', () => {"
                       "  shellBridge.invoke('shell_open', {what: 'node'});"
                       "  shellBridge.invoke('shell_retry');"
                       "});</script>"};
  });
  Tuning tuning;
  tuning.port = engine.port();
  auto shell = std::make_shared<Shell>(
      tuning, Searches{[] { return std::nullopt; }, [] { return std::nullopt; }});
  gtk::GtkToolkit toolkit{nullptr, shell};
  auto window = gtk::MainWindow::create(nullptr, toolkit, std::nullopt);
  toolkit.set_main_window(window);
  const std::string address = "http://127.0.0.1:" + std::to_string(engine.port()) + "/";
  webkit_web_view_load_uri(window->web_view(), address.c_str());
  ASSERT_TRUE(test::wait_for_page(window->web_view(), address));
  set_status(toolkit, *shell, "error", "kept");
  // The log of opened addresses is shared by all tests in the process, so only growth from here on
  // counts.
  const std::size_t opened = test::opened_addresses().size();

  show_splash_page(toolkit, engine.port());
  ASSERT_TRUE(test::wait_for_page(window->web_view(), SPLASH));
  // The opener is a separate program that writes its log in its own time.
  test::spin_until([] { return false; }, 300ms);
  EXPECT_EQ(test::opened_addresses().size(), opened);
  EXPECT_EQ(read_status(*shell).stage, "error"); // no retry ran
  // The packaged page that replaced it is answered.
  EXPECT_EQ(
      test::eval_async(window->web_view(), "return await shellBridge.invoke('shell_status');"),
      R"(["error","kept"])");
}

} // namespace
} // namespace zv
