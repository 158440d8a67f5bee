#pragma once
// A toolkit without windows: every window operation finds no window, so the
// supervision runs with its statuses stored only; for the benchmarks.

#include "app/exit_request.h"
#include "app/toolkit.h"

namespace zv {

class HeadlessToolkit final : public Toolkit {
public:
  std::shared_ptr<Window> find_window(std::string_view) override { return nullptr; }
  std::string splash_url() override { return "zorvane://localhost/index.html"; }
  void open_external(const std::string&) override {}
  void request_exit(int code) override;

  // Blocks until an exit is requested; returns its code.
  int wait_for_exit();

private:
  ExitRequest exit_;
};

} // namespace zv
