#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/main_window.h"
#include "desktop/gtk/main_window.h"
#include "desktop/gtk/packaged_pages.h"
#include "desktop/gtk/toolkit.h"
#include "engine/status.h"
#include "page/downloads.h"
#include "support/loopback_server.h"
#include "support/workspace.h"
#include "webview_harness.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::eval;
using Lines = std::vector<std::string>;

constexpr const char* ENGINE_PAGE = R"HTML(<!doctype html><title>engine</title>
<a id="same" href="/about">same</a>
<a id="blank" href="/about" target="_blank">blank</a>
<a id="external" href="https://example.org/">external</a>
<a id="percent" href="https://example.org/100%">percent</a>
<a id="mail" href="mailto:hello@example.org">mail</a>
<a id="mail-blank" href="mailto:hello@example.org?subject=new" target="_blank">mail in a new window</a>
<a id="hash" href="#part">hash</a>
<a id="js" href="javascript:void(0)">js</a>
<a id="report" href="/files/report.pdf" download>report</a>
<a id="odd" href="/files/odd" download>odd</a>
<a id="long" href="/files/long" download>long</a>
<a id="slow" href="/files/slow" download>slow</a>
<a id="held" href="/files/held" download>held</a>
<a id="env" href="/files/env" download>env</a>
<a id="dotted" href="/files/dotted" download>dotted</a>
<a id="named-env" href="/files/unnamed" download=".env">named env</a>
<a id="named-dotted" href="/files/unnamed" download="name.">named dotted</a>
<button id="script-env" onclick="const a = document.createElement('a');
a.href = '/files/unnamed'; a.download = '.env'; a.click();">by a script</button>
<button id="event-dotted" onclick="const a = document.createElement('a');
a.href = '/files/unnamed'; a.download = 'name.'; a.dispatchEvent(new MouseEvent('click'));">by an event</button>
<iframe id="frame" src="@FRAME@"></iframe>
<form id="post" method="post" action="@ELSEWHERE@/take"><input name="secret" value="s3cret"></form>
<script>window.toasts = []; window.toast = (text) => window.toasts.push(text);
window.addEventListener('message', (event) => { window.frameSaid = event.data; });</script>
)HTML";

// The engine's page in the program's window, served on the shell's engine
// port, with an iframe of another site in it.
class EnginePage : public testing::Test {
protected:
  void SetUp() override {
    tuning.port = engine.port();
    shell = std::make_shared<Shell>(tuning);
    toolkit = std::make_unique<gtk::GtkToolkit>(nullptr, shell);
    window = gtk::MainWindow::create(nullptr, *toolkit, std::nullopt);
    toolkit->set_main_window(window);
    view = window->web_view();
    g_setenv("XDG_DOWNLOAD_DIR", (downloads / "Downloads").c_str(), TRUE);
    opened_before = test::opened_addresses().size();
    load("/");
  }

  void load(const std::string& path) {
    webkit_web_view_load_uri(view, (home() + path).c_str());
    ASSERT_TRUE(test::wait_for_page(view, home() + path));
  }

  std::string home() { return "http://127.0.0.1:" + std::to_string(engine.port()); }
  std::string where() { return webkit_web_view_get_uri(view); }
  Lines opened() {
    Lines all = test::opened_addresses();
    return Lines(all.begin() + static_cast<long>(opened_before), all.end());
  }
  void click(const std::string& id) { eval(view, "document.getElementById('" + id + "').click()"); }
  Lines toasts() {
    const auto json = eval(view, "window.toasts");
    Lines result;
    for (const auto& text : nlohmann::json::parse(json, nullptr, false)) {
      result.push_back(text.get<std::string>());
    }
    return result;
  }

  test::TempDir downloads;
  // An advert's frame that tries each address the shell acts on, one after
  // the other: a navigation that is refused leaves it running.
  test::LoopbackServer other_site{[](const std::string& request) {
    if (request.starts_with("GET /hostile")) {
      // "/hostile-unnamed" sends no Referer with its navigations.
      const bool unnamed = request.starts_with("GET /hostile-unnamed");
      return test::Reply{test::http_reply(
          "text/html",
          std::string(unnamed ? R"(<meta name="referrer" content="no-referrer">)" : "") +
              R"HTML(<script>
const steps = ['https://theme.zorvane.invalid/#' + location.search.slice(1),
  'https://open.zorvane.invalid/#https://example.org/advert',
  'https://open.zorvane.invalid/00112233445566778899aabbccddeeff#https://example.org/guess',
  'popup', 'done', 'mailto:ad@example.org'];
const next = () => {
  const step = steps.shift();
  if (step === 'done') parent.postMessage('tried', '*');
  else if (step === 'popup') {
    window.open('https://example.org/popup');
    window.open('mailto:popup@example.org');
  } else location.assign(step);
  if (steps.length) setTimeout(next, 300);
};
next();
</script>)HTML")};
    }
    return test::Reply{test::http_reply("text/html", "<p>another site</p>")};
  }};
  test::LoopbackServer elsewhere{[](const std::string&) {
    return test::Reply{test::http_reply("text/html", "<p>took it</p>")};
  }};
  test::LoopbackServer engine{[this](const std::string& request) {
    if (request.starts_with("GET /away?to=")) {
      // A page of the engine that sends the window elsewhere.
      const auto start = request.find("to=") + 3;
      const auto target = request.substr(start, request.find(' ', start) - start);
      return test::Reply{"HTTP/1.0 302 Found\r\nLocation: " + target +
                         "\r\nContent-Length: 0\r\n\r\n"};
    }
    if (request.starts_with("GET /files/report.pdf")) {
      return test::Reply{
          test::http_reply("application/pdf", "%PDF-1.4 report",
                           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n")};
    }
    if (request.starts_with("GET /sandboxed")) {
      // User content the engine shows in a sandboxed frame: at the engine's
      // own address, yet not allowed to move the top level.
      return test::Reply{test::http_reply("text/html",
                                          "<script>location.assign('https://open.zorvane.invalid/"
                                          "#https://example.org/sandboxed')</script>")};
    }
    if (request.starts_with("GET /files/long")) {
      // A name as long as the file system takes: 85 three-byte characters.
      std::string escaped;
      for (int i = 0; i < 85; ++i) {
        escaped += "%E6%96%87";
      }
      return test::Reply{test::http_reply("text/plain", "long",
                                          "Content-Disposition: attachment; filename*=UTF-8''" +
                                              escaped + "\r\n")};
    }
    if (request.starts_with("GET /files/odd")) {
      return test::Reply{test::http_reply(
          "text/plain", "odd",
          "Content-Disposition: attachment; filename*=UTF-8''l%27%C3%A9t%C3%A9%20100%25.txt\r\n")};
    }
    if (request.starts_with("GET /files/env")) {
      return test::Reply{test::http_reply(
          "text/plain", "KEY=1", "Content-Disposition: attachment; filename=\".env\"\r\n")};
    }
    if (request.starts_with("GET /files/dotted")) {
      return test::Reply{test::http_reply(
          "text/plain", "dotted", "Content-Disposition: attachment; filename*=UTF-8''name.\r\n")};
    }
    if (request.starts_with("GET /files/unnamed")) {
      return test::Reply{test::http_reply("text/plain", "unnamed")};
    }
    if (request.starts_with("GET /files/held")) {
      // Enough for the web view to take the response, then nothing more.
      return test::Reply{"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         "Content-Disposition: attachment; filename=\"held.bin\"\r\n"
                         "Content-Length: 100000\r\n\r\n" +
                             std::string(4096, 'x'),
                         true};
    }
    if (request.starts_with("GET /files/slow")) {
      return test::Reply{"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         "Content-Disposition: attachment; filename=\"slow.bin\"\r\n"
                         "Content-Length: 100000\r\n\r\nfirst bytes",
                         true};
    }
    std::string headers;
    if (request.starts_with("GET /policy?")) {
      // The engine's page under a referrer policy of its own choosing.
      const auto start = request.find('?') + 1;
      headers =
          "Referrer-Policy: " + request.substr(start, request.find(' ', start) - start) + "\r\n";
    }
    std::string page = ENGINE_PAGE;
    page.replace(page.find("@FRAME@"), 7,
                 "http://127.0.0.1:" + std::to_string(other_site.port()) + "/frame");
    page.replace(page.find("@ELSEWHERE@"), 11,
                 "http://127.0.0.1:" + std::to_string(elsewhere.port()));
    return test::Reply{test::http_reply("text/html", page, headers)};
  }};
  Tuning tuning;
  ShellRef shell;
  std::unique_ptr<gtk::GtkToolkit> toolkit;
  std::shared_ptr<gtk::MainWindow> window;
  WebKitWebView* view = nullptr;
  std::size_t opened_before = 0;
};

TEST_F(EnginePage, IsMarkedAsRunningInTheShell) {
  EXPECT_EQ(eval(view, "window.__zvDesktop"), "true");
  EXPECT_EQ(eval(view, "window.open.toString().includes('[native code]')"), "false");
}

TEST_F(EnginePage, LinksGoWhereTheUserExpects) {
  const struct {
    const char* id;
    Lines opens;
    std::string stays_at;
  } cases[] = {
      {"hash", {}, home() + "/#part"},
      {"js", {}, home() + "/#part"},
      {"external", {"https://example.org/"}, home() + "/#part"},
      {"blank", {"https://example.org/", home() + "/about"}, home() + "/#part"},
      {"mail",
       {"https://example.org/", home() + "/about", "mailto:hello@example.org"},
       home() + "/#part"},
      {"mail-blank",
       {"https://example.org/", home() + "/about", "mailto:hello@example.org",
        "mailto:hello@example.org?subject=new"},
       home() + "/#part"},
  };
  for (const auto& c : cases) {
    click(c.id);
    EXPECT_TRUE(test::spin_until([&] { return opened() == c.opens; }, 5s))
        << c.id << ": " << testing::PrintToString(opened());
    test::spin_until([] { return false; }, 300ms);
    EXPECT_EQ(where(), c.stays_at) << c.id;
  }
  click("same");
  EXPECT_TRUE(test::wait_for_page(view, home() + "/about"));
  EXPECT_EQ(opened().size(), 4U);
}

// The web view keeps a bare '%' that a strict parser refuses.
TEST_F(EnginePage, AddressesWithABarePercentAreReadAsTheWebViewKeepsThem) {
  click("percent");
  EXPECT_TRUE(test::spin_until([&] { return opened() == Lines{"https://example.org/100%"}; }, 5s))
      << testing::PrintToString(opened());
  EXPECT_EQ(where(), home() + "/");

  load("/50%/off");
  EXPECT_TRUE(is_engine_page(window->current_url(), engine.port()));
  EXPECT_EQ(eval(view, "window.__zvDesktop"), "true");
}

TEST_F(EnginePage, WindowOpenSendsWebAddressesToTheBrowserOnly) {
  EXPECT_EQ(eval(view, "window.open('https://example.org/x?y=1#z') === null"), "true");
  EXPECT_TRUE(
      test::spin_until([&] { return opened() == Lines{"https://example.org/x?y=1#z"}; }, 5s));
  EXPECT_EQ(eval(view, "window.open() === null"), "true");
  EXPECT_EQ(eval(view, "window.open('mailto:a@example.org') === null"), "true");
  test::spin_until([] { return false; }, 500ms);
  EXPECT_EQ(opened().size(), 1U);
  EXPECT_EQ(where(), home() + "/");
}

TEST_F(EnginePage, AnIframeOfAnotherSiteLoadsInPlace) {
  EXPECT_TRUE(test::spin_until([&] { return other_site.connections() > 0; }));
  test::spin_until([] { return false; }, 500ms);
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(where(), home() + "/");
}

bool dark() {
  gboolean value = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &value, nullptr);
  return value != FALSE;
}

// A frame of another site, whether it names itself in the Referer or not,
// opens nothing; one that names itself cannot change the title bar either.
// (One that does not can: the engine's own page may send no Referer, and a
// colour is all there is to it.)
TEST_F(EnginePage, AFramesAddressesOpenNothingAndLeaveTheTitleBarAlone) {
  for (const std::string kind : {"hostile", "hostile-unnamed"}) {
    const bool dark_before = dark();
    // A colour that would flip the caption's theme, were it applied.
    const std::string frame = "http://127.0.0.1:" + std::to_string(other_site.port()) + "/" + kind +
                              "?" + (dark_before ? "FFFFFF" : "000000");
    load("/");
    eval(view, "document.body.appendChild(Object.assign(document.createElement('iframe'), {src: '" +
                   frame + "'}))");
    ASSERT_TRUE(
        test::spin_until([&] { return eval(view, "window.frameSaid") == R"("tried")"; }, 10s))
        << kind;
    test::spin_until([] { return false; }, 1s); // the mail address last
    EXPECT_TRUE(opened().empty()) << kind << ": " << testing::PrintToString(opened());
    if (kind == "hostile") {
      EXPECT_EQ(dark(), dark_before);
    }
    EXPECT_EQ(where(), home() + "/") << kind;
  }
}

TEST_F(EnginePage, ASandboxedFrameAtTheEnginesAddressOpensNothing) {
  eval(view, "document.body.appendChild(Object.assign(document.createElement('iframe'), "
             "{sandbox: 'allow-scripts', src: '/sandboxed'}))");
  ASSERT_TRUE(test::spin_until(
      [&] {
        return std::ranges::any_of(
            engine.requests(), [](const auto& text) { return text.starts_with("GET /sandboxed"); });
      },
      5s));
  test::spin_until([] { return false; }, 1s);
  EXPECT_TRUE(opened().empty()) << testing::PrintToString(opened());
  EXPECT_EQ(where(), home() + "/");
}

// Whatever the engine's page says of the Referer, its links to other sites
// reach the browser and its colour reaches the title bar. With "no-referrer"
// (helmet's default) or "same-origin" nothing used to happen at all.
TEST_F(EnginePage, LinksAndTheTitleBarWorkUnderEveryReferrerPolicy) {
  for (const std::string policy : {"no-referrer", "same-origin", "strict-origin", "unsafe-url"}) {
    load("/policy?" + policy);
    const auto before = opened().size();
    click("external");
    EXPECT_TRUE(test::spin_until([&] { return opened().size() == before + 1; }, 5s)) << policy;
    EXPECT_EQ(eval(view, "window.open('https://example.org/w') === null"), "true");
    EXPECT_TRUE(test::spin_until([&] { return opened().size() == before + 2; }, 5s)) << policy;
    const bool dark_before = dark();
    eval(view, std::string("location.assign('https://theme.zorvane.invalid/#") +
                   (dark_before ? "FFFFFF" : "000000") + "')");
    EXPECT_TRUE(test::spin_until([&] { return dark() != dark_before; }, 5s)) << policy;
    EXPECT_EQ(where(), home() + "/policy?" + policy);
  }
}

// Nothing of a top-level navigation away from the engine reaches the other
// site from the window, the form's fields least of all: the browser is given
// the address instead. A site on plain http (no loopback address, no TLS) is
// one whose requests the web view does not mark with their destination.
TEST_F(EnginePage, ATopLevelNavigationToAnotherSiteNeverReachesIt) {
  test::LoopbackServer plain_site{[](const std::string&) {
                                    return test::Reply{
                                        test::http_reply("text/html", "<p>took it</p>")};
                                  },
                                  0, test::Loopback::this_machine};
  struct Site {
    const char* name;
    test::LoopbackServer* server;
  };
  for (const Site& site :
       {Site{"a loopback site", &elsewhere}, Site{"a plain http site", &plain_site}}) {
    if (!site.server->listening()) {
      continue; // a machine with no address but the loopback's: said below
    }
    for (const char* how : {"form", "assign", "redirect"}) {
      SCOPED_TRACE(std::string(site.name) + ", " + how);
      const std::string target = site.server->origin() + "/take";
      const std::size_t before = opened().size();
      if (std::string_view(how) == "form") {
        eval(view, "{ const form = document.getElementById('post'); form.action = '" + target +
                       "'; form.submit(); } 0");
      } else if (std::string_view(how) == "assign") {
        eval(view, "location.assign('" + target + "'); 0");
      } else {
        eval(view, "location.assign('/away?to=" + target + "'); 0");
      }
      EXPECT_TRUE(test::spin_until([&] { return opened().size() == before + 1; }, 5s))
          << testing::PrintToString(opened());
      EXPECT_EQ(opened().back(), target);
      test::spin_until([] { return false; }, 500ms);
      EXPECT_EQ(site.server->connections(), 0U);
      EXPECT_EQ(where(), home() + "/");
      EXPECT_EQ(eval(view, "document.title"), R"("engine")"); // the page was kept
    }
  }
  if (!plain_site.listening()) {
    GTEST_SKIP() << "no address of this machine outside the loopback, so no plain http site";
  }
}

TEST_F(EnginePage, TheThemeSentinelColoursTheCaptionAndStaysPut) {
  eval(view, "location.assign('https://theme.zorvane.invalid/#8D8D8D')");
  EXPECT_TRUE(test::spin_until([&] { return !dark(); }, 5s));
  eval(view, "location.assign('https://theme.zorvane.invalid/##1f3a5f')");
  EXPECT_TRUE(test::spin_until(dark, 5s));
  EXPECT_EQ(where(), home() + "/");
  EXPECT_TRUE(opened().empty());
}

TEST_F(EnginePage, DownloadsNeverReplaceAFile) {
  for (int i = 0; i < 3; ++i) {
    click("report");
    ASSERT_TRUE(
        test::spin_until([&] { return toasts().size() == static_cast<std::size_t>(i + 1); }));
  }
  EXPECT_EQ(toasts(), (Lines{"Saved to Downloads: report.pdf", "Saved to Downloads: report (1).pdf",
                             "Saved to Downloads: report (2).pdf"}));
  for (const char* name : {"report.pdf", "report (1).pdf", "report (2).pdf"}) {
    EXPECT_EQ(test::read_file(downloads / "Downloads" / name), "%PDF-1.4 report") << name;
  }
  EXPECT_TRUE(opened().empty());
}

// WebKitGTK suggests ".env" as "env" and "name." as "name", whether the
// name comes from the server or the page: the name given is kept, with the
// rules of a clash as for any other.
TEST_F(EnginePage, NamesWithADotAtEitherEndAreKept) {
  const struct {
    const char* link;
    const char* name;
    const char* next;
    const char* contents;
  } cases[] = {
      {"env", ".env", ".env (1)", "KEY=1"},              // Content-Disposition filename
      {"dotted", "name.", "name (1).", "dotted"},        // Content-Disposition filename*
      {"named-env", ".env", ".env (1)", "unnamed"},      // download attribute
      {"named-dotted", "name.", "name (1).", "unnamed"}, // download attribute
      {"script-env", ".env", ".env (1)", "unnamed"},     // a link a script clicks
      {"event-dotted", "name.", "name (1).", "unnamed"}, // a script's click event
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    std::filesystem::remove_all(downloads / "Downloads");
    const auto before = toasts().size();
    for (std::size_t i = 1; i <= 2; ++i) {
      click(c.link);
      ASSERT_TRUE(test::spin_until([&] { return toasts().size() == before + i; }));
    }
    const Lines all = toasts();
    const Lines got(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(got, (Lines{std::string("Saved to Downloads: ") + c.name,
                          std::string("Saved to Downloads: ") + c.next}));
    EXPECT_EQ(test::read_file(downloads / "Downloads" / c.name), c.contents);
    EXPECT_EQ(test::read_file(downloads / "Downloads" / c.next), c.contents);
  }
}

TEST_F(EnginePage, ANameWithQuotesPercentAndAccentsReachesTheToastIntact) {
  click("odd");
  ASSERT_TRUE(test::spin_until([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(), Lines{"Saved to Downloads: l'\u00e9t\u00e9 100%.txt"});
  EXPECT_EQ(test::read_file(downloads / "Downloads/l'\u00e9t\u00e9 100%.txt"), "odd");
}

// Cut to leave room for the web view's own working name beside it: cut only
// to the file system's limit, it failed every time.
TEST_F(EnginePage, ANameAsLongAsTheFileSystemTakesIsSaved) {
  click("long");
  ASSERT_TRUE(test::spin_until([&] { return !toasts().empty(); }));
  ASSERT_EQ(toasts().size(), 1U);
  EXPECT_TRUE(toasts()[0].starts_with("Saved to Downloads: \u6587")) << toasts()[0];
  std::size_t saved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(downloads / "Downloads")) {
    EXPECT_EQ(test::read_file(entry.path()), "long");
    EXPECT_LE(entry.path().filename().string().size(), FILE_NAME_LIMIT);
    ++saved;
  }
  EXPECT_EQ(saved, 1U);
}

TEST_F(EnginePage, ACancelledDownloadSaysSo) {
  // Cancelled while it runs: the server sends a first piece and holds on.
  gulong handler =
      g_signal_connect(webkit_web_view_get_context(view), "download-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         g_timeout_add_full(
                             G_PRIORITY_DEFAULT, 300,
                             [](gpointer running) -> gboolean {
                               webkit_download_cancel(WEBKIT_DOWNLOAD(running));
                               return G_SOURCE_REMOVE;
                             },
                             g_object_ref(download), g_object_unref);
                       }),
                       nullptr);
  click("slow");
  EXPECT_TRUE(test::spin_until([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(), Lines{"The download didn't finish"});
  g_signal_handler_disconnect(webkit_web_view_get_context(view), handler);
}

// Two downloads of one name while the first is still running: each gets a
// name of its own. Cancelled, they leave nothing behind, not even the empty
// files that claimed the names.
TEST_F(EnginePage, DownloadsRunningAtOnceGetNamesOfTheirOwn) {
  std::vector<WebKitDownload*> running;
  gulong handler =
      g_signal_connect(webkit_web_view_get_context(view), "download-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer all) {
                         static_cast<std::vector<WebKitDownload*>*>(all)->push_back(
                             WEBKIT_DOWNLOAD(g_object_ref(download)));
                       }),
                       &running);
  const auto destination = [&](std::size_t which) {
    const char* uri =
        running.size() > which ? webkit_download_get_destination(running[which]) : nullptr;
    return std::string(uri != nullptr ? uri : "");
  };
  for (std::size_t which : {0U, 1U}) {
    click("held");
    ASSERT_TRUE(test::spin_until([&] { return !destination(which).empty(); })) << which;
  }
  EXPECT_TRUE(destination(0).ends_with("/Downloads/held.bin")) << destination(0);
  EXPECT_TRUE(destination(1).ends_with("/Downloads/held%20(1).bin")) << destination(1);
  for (WebKitDownload* download : running) {
    webkit_download_cancel(download);
  }
  EXPECT_TRUE(test::spin_until([&] { return toasts().size() == 2; }));
  EXPECT_EQ(toasts(), (Lines{"The download didn't finish", "The download didn't finish"}));
  EXPECT_TRUE(std::filesystem::is_empty(downloads / "Downloads"));
  g_signal_handler_disconnect(webkit_web_view_get_context(view), handler);
  for (WebKitDownload* download : running) {
    g_object_unref(download);
  }
}

// A page's full screen (a video, a slide show) is the page's: the window's
// remembered state and size stay the user's through it, so the next start
// does not open full screen with no page asking for it and no way out.
TEST_F(EnginePage, APagesFullScreenIsNotRememberedAsTheWindows) {
  GtkWidget* widget = GTK_WIDGET(window->gtk_window());
  gtk_widget_show_all(widget);
  const auto full_screen = [&] {
    GdkWindow* shown = gtk_widget_get_window(widget);
    return shown != nullptr && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  };
  ASSERT_TRUE(test::spin_until([&] { return gtk_widget_get_mapped(widget) != FALSE; }));
  test::spin_until([] { return false; }, 300ms); // the first size settles
  const Placement before = window->placement();
  eval(view, "document.documentElement.requestFullscreen(); 0");
  ASSERT_TRUE(test::spin_until(full_screen)) << "the page's request was not granted";
  test::spin_until([] { return false; }, 300ms);
  EXPECT_FALSE(window->placement().fullscreen);
  EXPECT_EQ(window->placement().width, before.width);
  EXPECT_EQ(window->placement().height, before.height);
  eval(view, "document.exitFullscreen(); 0");
  ASSERT_TRUE(test::spin_until([&] { return !full_screen(); }));
  EXPECT_FALSE(window->placement().fullscreen);
}

// A relative download folder is read from the working folder; WebKit takes
// whole paths only and would wait for ever on this one.
TEST_F(EnginePage, ARelativeDownloadFolderIsReadFromTheWorkingFolder) {
  const std::string relative = "zv-downloads-" + std::to_string(::getpid());
  const auto whole = std::filesystem::current_path() / relative;
  g_setenv("XDG_DOWNLOAD_DIR", relative.c_str(), TRUE);
  click("report");
  EXPECT_TRUE(test::spin_until([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(), Lines{"Saved to Downloads: report.pdf"});
  EXPECT_EQ(test::read_file(whole / "report.pdf"), "%PDF-1.4 report");
  std::filesystem::remove_all(whole);
}

// Every name taken: the download does not run, and the user's file at the
// plain name stays as it was (WebKit, told not to replace it, deletes it).
TEST_F(EnginePage, ADownloadWithEveryNameTakenLeavesTheFilesAlone) {
  const auto folder = downloads / "Downloads";
  test::write_file(folder / "report.pdf", "the user's own");
  for (int n = 1; n <= DOWNLOAD_NAME_ATTEMPTS; ++n) {
    test::write_file(folder / ("report (" + std::to_string(n) + ").pdf"), "");
  }
  click("report");
  ASSERT_TRUE(test::spin_until([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(), Lines{"The download didn't finish"});
  EXPECT_EQ(test::read_file(folder / "report.pdf"), "the user's own");
}

TEST(SplashPage, CarriesNoShellLinkHandling) {
  auto shell = std::make_shared<Shell>();
  gtk::GtkToolkit toolkit{nullptr, shell};
  auto window = gtk::MainWindow::create(nullptr, toolkit, std::nullopt);
  ASSERT_TRUE(test::wait_for_page(window->web_view(), std::string(SPLASH_URL)));
  EXPECT_EQ(eval(window->web_view(), "typeof window.__zvDesktop"), R"("undefined")");
  EXPECT_EQ(eval(window->web_view(), "window.open.toString().includes('[native code]')"), "true");
}

} // namespace
} // namespace zv
