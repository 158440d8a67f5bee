#pragma once
// The port: every window-toolkit operation the core uses. Any thread may call
// these; a backend carries window work to its UI thread without blocking the
// caller, and every failure is swallowed except where a value says otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/address.h"

namespace zv {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

enum class Theme { light, dark };

class Window {
public:
  virtual ~Window() = default;
  // nullopt when the address cannot be read.
  virtual std::optional<Url> current_url() = 0;
  virtual void navigate(const std::string& address) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimise() = 0;
  virtual void focus() = 0;
  virtual void set_theme(Theme theme) = 0;
  virtual void set_caption_colours(Rgb caption, Rgb text) = 0;
  // Fire and forget: the result and any error are dropped.
  virtual void evaluate_script(const std::string& script) = 0;
};

class Toolkit {
public:
  virtual ~Toolkit() = default;
  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  // The address the first (splash) page is served at.
  virtual std::string splash_url() = 0;
  // Hands an address to the desktop's default handler; failure ignored.
  virtual void open_external(const std::string& address) = 0;
  virtual void request_exit(int code) = 0;
};

constexpr std::string_view MAIN_WINDOW = "main";

} // namespace zv
