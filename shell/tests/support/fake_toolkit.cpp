/*
 * Stands in for the toolkit and its window by recording calls as lines of text that a test reads
 * back by prefix. Navigating also replaces the address that current_url reports, while set_url
 * changes it without leaving a record. The log and the address share one lock, and readers get
 * copies.
 */
#include "support/fake_toolkit.h"

namespace zv::test {

std::optional<Url> FakeWindow::current_url() {
  std::lock_guard lock(mutex_);
  return url_;
}

void FakeWindow::navigate(const std::string& address) {
  // record takes mutex_ itself, so it has to finish before the lock below is taken.
  record("navigate " + address);
  std::lock_guard lock(mutex_);
  url_ = url_of(address);
}

void FakeWindow::set_theme(Theme theme) {
  record(theme == Theme::dark ? "theme dark" : "theme light");
}

void FakeWindow::set_caption_colours(Rgb caption, Rgb text) {
  char line[64];
  // Two padded hex digits for each part: a caption of 255, 0, 16 on black text gives "caption
  // #FF0010 text #000000".
  std::snprintf(line, sizeof line, "caption #%02X%02X%02X text #%02X%02X%02X", caption.red,
                caption.green, caption.blue, text.red, text.green, text.blue);
  record(line);
}

void FakeWindow::evaluate_script(const std::string& script) {
  record("script " + script);
  // Called with the lock released, so the callback may use this window again; the script is
  // already in the log by then.
  if (on_script) {
    on_script(script);
  }
}

void FakeWindow::set_url(std::optional<Url> url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

std::vector<std::string> FakeWindow::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeWindow::scripts() {
  return calls_after("script ");
}

std::vector<std::string> FakeWindow::navigations() {
  return calls_after("navigate ");
}

std::vector<std::string> FakeWindow::calls_after(std::string_view prefix) {
  std::vector<std::string> result;
  for (const auto& call : calls()) {
    if (call.starts_with(prefix)) {
      result.push_back(call.substr(prefix.size()));
    }
  }
  return result;
}

void FakeWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::shared_ptr<Window> FakeToolkit::find_window(std::string_view label) {
  if (!has_window || label != MAIN_WINDOW) {
    return nullptr;
  }
  return window;
}

void FakeToolkit::open_external(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened.push_back(address);
}

void FakeToolkit::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code = code;
}

// The new window starts with an empty log, but opened and exit_code keep what earlier calls left.
void FakeToolkit::reset(ShellRef shell) {
  shell_ = std::move(shell);
  window = std::make_shared<FakeWindow>();
  has_window = true;
}

Url url_of(const std::string& address) {
  constexpr std::string_view engine = "http://localhost:";
  if (!address.starts_with(engine)) {
    return splash_address();
  }
  const auto slash = address.find('/', engine.size());
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(engine.size())));
  return engine_address(port, slash == std::string::npos ? "/" : address.substr(slash));
}

Url splash_address() {
  return {std::string(PACKAGED_SCHEME),
          std::string(PACKAGED_HOST),
          std::nullopt,
          "/index.html",
          std::nullopt,
          std::string(SPLASH_URL)};
}

Url engine_address(std::uint16_t port, std::string path) {
  return {"http", "localhost",  port,
          path,   std::nullopt, "http://localhost:" + std::to_string(port) + path};
}

} // namespace zv::test
