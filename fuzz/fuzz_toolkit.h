/*
 * Stands in for the window and the toolkit so that a fuzz target can run the core without a
 * display. Window operations only raise a counter, while addresses meant for the system opener are
 * kept in order for the target to check.
 */
#pragma once
// A toolkit that only counts: the fuzz targets watch what the core asks for.

#include "app/toolkit.h"
#include "engine/shell.h"

namespace zv::fuzz {

class CountingWindow final : public Window {
public:
  // navigate() does not change this: the address stays what the target set, or none.
  std::optional<Url> current_url() override { return url; }
  void navigate(const std::string&) override { ++calls; }
  void show() override { ++calls; }
  void hide() override { ++calls; }
  void unminimise() override { ++calls; }
  void focus() override { ++calls; }
  void set_theme(Theme) override { ++calls; }
  void set_caption_colours(Rgb, Rgb) override { ++calls; }
  void evaluate_script(const std::string&) override { ++calls; }
  std::optional<Url> url;
  int calls = 0;
};

class CountingToolkit final : public Toolkit {
public:
  // The label is ignored, so every lookup finds the same window.
  std::shared_ptr<Window> find_window(std::string_view) override { return window; }
  std::string splash_url() override { return "zorvane://localhost/index.html"; }
  void open_external(const std::string& address) override { opened.push_back(address); }
  void request_exit(int) override {}
  std::shared_ptr<CountingWindow> window = std::make_shared<CountingWindow>();
  ShellRef state = std::make_shared<Shell>();
  std::vector<std::string> opened;
};

} // namespace zv::fuzz
