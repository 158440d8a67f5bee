#pragma once
// What the runtime double's objects are made of, inside the double only: COM
// objects of its own, the completions it owes (delivered later from the
// message loop, or held and never delivered) and the watch on what a handler
// does inside an event.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "webview_double.h"

namespace zv::wtest::detail {

using win32::ComPtr;

HRESULT copy_out(const std::wstring& text, LPWSTR* out);

// Completions come later from the message loop, as the runtime's do; each
// belongs to the runtime that owes it.
struct Pending {
  const RuntimeDouble* owner;
  std::function<void()> call;
};

std::map<UINT_PTR, Pending>& pending();

void later(const RuntimeDouble& owner, std::function<void()> call);

// "If a WebView2 app tries to create a nested message loop or modal UI
// synchronously within a WebView2 event handler, this approach leads to
// attempted reentrancy ... [which] isn't supported in WebView2" (threading
// model, Reentrancy). While a handler or a completion of the runtime runs, a
// message taken off the thread's queue is such a loop (modal UI runs one).
struct EventScope;
EventScope*& open_scope();

struct EventScope {
  EventScope(RuntimeDouble& runtime, const char* event)
      : runtime(runtime), event(event), outer(open_scope()) {
    open_scope() = this;
    if (outer == nullptr) {
      hook =
          ::SetWindowsHookExW(WH_GETMESSAGE, &EventScope::taken, nullptr, ::GetCurrentThreadId());
    }
  }
  ~EventScope() {
    if (hook != nullptr) {
      ::UnhookWindowsHookEx(hook);
    }
    open_scope() = outer;
  }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;

  static LRESULT CALLBACK taken(int code, WPARAM wparam, LPARAM lparam) {
    EventScope* scope = open_scope();
    if (code >= 0 && scope != nullptr && !scope->told) {
      scope->told = true;
      std::string violation = "a message loop inside ";
      violation += scope->event;
      scope->runtime.record.violations.push_back(violation);
      scope->runtime.told(violation);
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  }

  RuntimeDouble& runtime;
  const char* event;
  EventScope* outer;
  HHOOK hook = nullptr;
  bool told = false;
};

// ---- A completion that never comes: the handler is held, as the runtime
// holds it, and never called. ----
std::vector<ComPtr<IUnknown>>& held_forever();

template <typename Handler> void hold_forever(const ComPtr<Handler>& handler) {
  held_forever().push_back(ComPtr<IUnknown>(handler.get()));
}
// ---- end of a completion that never comes ----

// IUnknown for a double: counted, and answering to the ids it lists.
template <typename Base> class Com : public Base {
public:
  explicit Com(std::vector<IID> ids) : ids_(std::move(ids)) {}
  virtual ~Com() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    for (const IID& id : ids_) {
      if (IsEqualIID(iid, id)) {
        AddRef();
        *out = static_cast<Base*>(this);
        return S_OK;
      }
    }
    if (IsEqualIID(iid, IID_IUnknown)) {
      AddRef();
      *out = static_cast<Base*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

private:
  std::vector<IID> ids_;
  ULONG references_ = 1;
};

template <typename T, typename... Args> ComPtr<T> make(Args&&... args) {
  ComPtr<T> made;
  *made.put() = new T(std::forward<Args>(args)...);
  return made;
}

} // namespace zv::wtest::detail
