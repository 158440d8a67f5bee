/*
 * Function-local statics hold what the double's objects share: calls waiting on thread timers, the
 * innermost open event scope, and handlers kept uncalled.
 */
#include "webview_double_support.h"

#include <cstring>

namespace zv::wtest::detail {

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  // Includes the terminator: three characters take (3 + 1) * 2 = 8 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

std::map<UINT_PTR, Pending>& pending() {
  static std::map<UINT_PTR, Pending> calls;
  return calls;
}

void later(const RuntimeDouble& owner, std::function<void()> call) {
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 0, [](HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    auto found = pending().find(id);
    if (found != pending().end()) {
      // Taken out of the map before running, because the call may itself use later() and change
      // the map.
      auto run = std::move(found->second.call);
      pending().erase(found);
      run();
    }
  });
  pending()[timer] = {&owner, std::move(call)};
}

EventScope*& open_scope() {
  static EventScope* scope = nullptr;
  return scope;
}

std::vector<ComPtr<IUnknown>>& held_forever() {
  static std::vector<ComPtr<IUnknown>> handlers;
  return handlers;
}

} // namespace zv::wtest::detail
