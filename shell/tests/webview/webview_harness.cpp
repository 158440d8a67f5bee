#include "webview_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/gtk/page_guard.h"
#include "engine/tuning.h"
#include "support/desktop_session.h"
#include "support/workspace.h"

namespace zv::test {
namespace {

// One script's result on its way from the WebKit callback to the caller, which holds it on its
// stack and spins until done is set.
struct Pending {
  bool done = false;
  std::string result;
};

// Takes over both value and error and releases them. The result is JSON text, or "undefined" where
// the value has no JSON form; a failure becomes "error: ..." so that it shows up in the test's
// comparison.
void finish(Pending& pending, JSCValue* value, GError* error) {
  if (value != nullptr) {
    char* json = jsc_value_to_json(value, 0);
    pending.result = json != nullptr ? json : "undefined";
    g_free(json);
    g_object_unref(value);
  } else {
    pending.result = std::string("error: ") + (error != nullptr ? error->message : "unknown");
  }
  if (error != nullptr) {
    g_error_free(error);
  }
  pending.done = true;
}

} // namespace

// Returns the script's last value as JSON: 1 + 1 gives 2, a string keeps its quotes. If the wait
// runs out, the result is the empty string.
std::string eval(WebKitWebView* view, const std::string& script) {
  Pending pending;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        finish(*static_cast<Pending*>(data), value, error);
      },
      &pending);
  spin_until([&] { return pending.done; });
  return pending.result;
}

// Here the script is a function body: it needs a return to give a value, may use await, and a
// promise it returns is settled before the result arrives.
std::string eval_async(WebKitWebView* view, const std::string& body) {
  Pending pending;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        finish(*static_cast<Pending*>(data), value, error);
      },
      &pending);
  spin_until([&] { return pending.done; });
  return pending.result;
}

// The condition is tested before the clock, so it is tried at least once even with a zero limit. A
// condition that is always false turns this into a timed run of the main loop. The condition may
// itself spin, as wait_for_page's does through eval, and the limit is not checked meanwhile.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // Does not block when nothing is pending, so the deadline is still noticed; the short sleep
    // keeps the loop from using a whole core.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

bool wait_for_page(WebKitWebView* view, const std::string& address) {
  return spin_until([&] {
    const char* uri = webkit_web_view_get_uri(view);
    // The script is evaluated last, only once the view has the exact address and has stopped
    // loading, so the answer is not the previous page's.
    return uri != nullptr && address == uri && !webkit_web_view_is_loading(view) &&
           eval(view, "document.readyState") == "\"complete\"";
  });
}

namespace {

// Empty until SetUp fills it in, which must happen before the handler script is written with this
// path inside.
std::filesystem::path opener_log;

// Schemes the desktop would open, besides the web and mail: a file, a script,
// a share and another application's own. The test handler takes them all, so
// that whatever reaches the desktop's opener is seen.
constexpr const char* SCHEMES[] = {"http",       "https", "mailto", "file",
                                   "javascript", "smb",   "zoommtg"};

// A desktop handler that notes each address it is asked to open.
void register_test_opener(const std::filesystem::path& config, const std::filesystem::path& data) {
  const auto script = data / "zv-test-opener.sh";
  // The address goes in as printf's argument, not its format, so percent signs and backslashes are
  // logged unchanged, one address to a line.
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opener_log.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::string types;
  std::string defaults = "[Default Applications]\n";
  // Each scheme is entered twice: "smb" adds "x-scheme-handler/smb;" to what the handler declares
  // and a line to mimeapps.list that makes it the default.
  for (const std::string scheme : SCHEMES) {
    types += "x-scheme-handler/" + scheme + ";";
    defaults += "x-scheme-handler/" + scheme + "=zv-test-opener.desktop\n";
  }
  write_file(data / "applications/zv-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Test opener\nNoDisplay=true\nExec=" +
                 script.string() + " %u\nMimeType=" + types + "\n");
  write_file(config / "mimeapps.list", defaults);
}

} // namespace

std::vector<std::string> opened_addresses() {
  std::vector<std::string> lines;
  std::string text = read_file(opener_log);
  // Takes only lines that end in a newline, so an address still being written is left for a later
  // call.
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
    lines.push_back(text.substr(0, end));
    text.erase(0, end + 1);
  }
  return lines;
}

// One display and session bus for the test process, before GTK starts.
class WebViewEnvironment : public testing::Environment {
public:
  void SetUp() override {
    session_ = std::make_unique<DesktopSession>();
    // GTK reads the display and bus from the environment when it starts, so these override
    // inherited values before gtk_init_check.
    for (const auto& [name, value] : session_->env()) {
      g_setenv(name.c_str(), value.c_str(), TRUE);
    }
    const auto data = session_->config_home().parent_path() / "data";
    opener_log = session_->config_home().parent_path() / "opened.log";
    g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
    register_test_opener(session_->config_home(), data);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // The built guard, before any web process starts; windows set the port.
    gtk::use_page_guard(webkit_web_context_get_default(), ZV_PAGE_GUARD_FOLDER, ENGINE_PORT);
  }
  void TearDown() override { session_.reset(); }

private:
  std::unique_ptr<DesktopSession> session_;
};

} // namespace zv::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest takes ownership of the environment and deletes it, so it is not freed here.
  testing::AddGlobalTestEnvironment(new zv::test::WebViewEnvironment);
  return RUN_ALL_TESTS();
}
