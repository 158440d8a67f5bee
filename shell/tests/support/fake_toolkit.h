#pragma once
// A toolkit that records what the core asks of it. Thread-safe: the core calls
// it from worker threads.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/toolkit.h"
#include "engine/shell.h"
#include "identity/pages.h"

namespace zv::test {

class FakeWindow final : public Window {
public:
  std::optional<Url> current_url() override;
  void navigate(const std::string& address) override;
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void unminimise() override { record("unminimise"); }
  void focus() override { record("focus"); }
  void set_theme(Theme theme) override;
  void set_caption_colours(Rgb caption, Rgb text) override;
  void evaluate_script(const std::string& script) override;

  // Test side.
  void set_url(std::optional<Url> url);
  std::vector<std::string> calls();
  std::vector<std::string> scripts();
  std::vector<std::string> navigations();
  // Called on every script evaluation, outside the window's lock.
  std::function<void(const std::string&)> on_script;

private:
  void record(std::string call);
  std::vector<std::string> calls_after(std::string_view prefix);
  std::mutex mutex_;
  std::optional<Url> url_;
  std::vector<std::string> calls_;
};

class FakeToolkit final : public Toolkit {
public:
  explicit FakeToolkit(ShellRef shell = nullptr) : shell_(std::move(shell)) {}

  std::shared_ptr<Window> find_window(std::string_view label) override;
  std::string splash_url() override { return std::string(SPLASH_URL); }
  void open_external(const std::string& address) override;
  void request_exit(int code) override;
  // The record the case runs with, as a program's composition holds it.
  const ShellRef& shell() const { return shell_; }

  // A new record and a fresh window, as for another run of the program.
  void reset(ShellRef shell);

  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  bool has_window = true;
  std::vector<std::string> opened;
  std::optional<int> exit_code;

private:
  std::mutex mutex_;
  ShellRef shell_;
};

Url splash_address();
// The splash address, or an engine address "http://localhost:PORT/...".
Url url_of(const std::string& address);
Url engine_address(std::uint16_t port, std::string path = "/");

} // namespace zv::test
