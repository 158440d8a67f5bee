#pragma once
// Failures travel as values: a Result holds either the value or an Error whose
// description is ready to show to the user.

#include <string>
#include <utility>
#include <variant>

namespace zv {

struct Error {
  std::string description;
};

template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

private:
  std::variant<T, Error> state_;
};

} // namespace zv
