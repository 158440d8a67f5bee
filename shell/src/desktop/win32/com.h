#pragma once
// COM for the WebView2 glue: an owning pointer, and event handlers made from
// lambdas. UI thread only, like every WebView2 call.

#include "desktop/win32/win32.h"
#include <atomic>
#include <functional>
#include <utility>

#include "WebView2.h"

namespace zv::win32 {

template <typename T> class ComPtr {
public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit ComPtr(T* pointer) : pointer_(pointer) {
    if (pointer_ != nullptr) {
      pointer_->AddRef();
    }
  }
  ComPtr(const ComPtr& other) : ComPtr(other.pointer_) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() {
    if (pointer_ != nullptr) {
      pointer_->Release();
    }
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For out parameters: drops what is held and lends the slot.
  T** put() {
    *this = nullptr;
    return &pointer_;
  }

  template <typename U> ComPtr<U> query(REFIID iid) const {
    ComPtr<U> other;
    if (pointer_ == nullptr ||
        FAILED(pointer_->QueryInterface(iid, reinterpret_cast<void**>(other.put())))) {
      return nullptr;
    }
    return other;
  }

private:
  T* pointer_ = nullptr;
};

// Strings the runtime hands out are freed with CoTaskMemFree.
class CoString {
public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { ::CoTaskMemFree(text_); }
  LPWSTR* put() { return &text_; }
  const wchar_t* get() const { return text_ != nullptr ? text_ : L""; }

private:
  LPWSTR text_ = nullptr;
};

// IUnknown for an object of ours that implements one interface: counted,
// and deleted with its last reference.
template <typename Interface> class ComObject : public Interface {
public:
  explicit ComObject(REFIID iid) : iid_(iid) {}
  virtual ~ComObject() = default;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      AddRef();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

private:
  const IID iid_;
  std::atomic<ULONG> references_{1};
};

template <typename Interface, typename Method> class HandlerOf;

template <typename Interface, typename... Args>
class HandlerOf<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public ComObject<Interface> {
public:
  HandlerOf(REFIID iid, std::function<HRESULT(Args...)> call)
      : ComObject<Interface>(iid), call_(std::move(call)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

private:
  std::function<HRESULT(Args...)> call_;
};

// A handler of the given interface calling `call`; the caller owns the one
// reference it starts with.
template <typename Interface, typename Call> ComPtr<Interface> make_handler(REFIID iid, Call call) {
  using Handler = HandlerOf<Interface, decltype(&Interface::Invoke)>;
  ComPtr<Interface> handler;
  *handler.put() = new Handler(iid, std::move(call));
  return handler;
}

#define ZV_HANDLER(Interface, call) ::zv::win32::make_handler<Interface>(IID_##Interface, call)

} // namespace zv::win32
