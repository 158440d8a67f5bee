/*
 * Cleans a proposed file name in steps whose order matters. Characters are replaced first,
 * trailing dots and spaces are then cut, and only the shortened name is tested for emptiness and
 * for a device name. So "aux. " becomes "aux" and then "_aux".
 */
#include "page/windows_file_name.h"

#include <array>
#include <cctype>

namespace zv {
namespace {

constexpr std::string_view REFUSED = "<>:\"/\\|?*";
constexpr std::array<std::string_view, 4> DEVICES = {"CON", "PRN", "AUX", "NUL"};

bool is_device_name(std::string_view name) {
  // Windows reads "nul.txt" and "COM1 .log" as the device too.
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') {
    base.pop_back();
  }
  for (char& c : base) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const auto device : DEVICES) {
    if (base == device) {
      return true;
    }
  }
  // Takes COM0 to COM9 and LPT0 to LPT9; "COM10" has five bytes and is no device.
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT"))) {
    return base[3] >= '0' && base[3] <= '9';
  }
  // COM¹, COM², COM³ and the LPT ones are devices as well (UTF-8 superscripts).
  if (base.size() == 5 && (base.starts_with("COM") || base.starts_with("LPT"))) {
    const std::string_view digit = std::string_view(base).substr(3);
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
  }
  return false;
}

} // namespace

std::string windows_file_name(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // The comparison is unsigned, so bytes of 0x80 and above pass and UTF-8 names survive.
    result += (byte < 0x20 || REFUSED.find(c) != std::string_view::npos) ? '_' : c;
  }
  while (!result.empty() && (result.back() == '.' || result.back() == ' ')) {
    result.pop_back();
  }
  if (result.empty()) {
    return "download";
  }
  if (is_device_name(result)) {
    result.insert(0, 1, '_');
  }
  return result;
}

} // namespace zv
