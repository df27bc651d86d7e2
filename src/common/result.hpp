/*
 * Holds either a value or an Error whose message is the text the page sees, so back-end calls
 * return failures instead of throwing. Result<T> stores a two-slot variant: index 0 is the value
 * and index 1 the error. Converting constructors let a function return a plain T, an Err(...) or
 * anything T can be built from, and ok() checks the index. Result<void> keeps only an optional
 * message, where empty means success, and Ok() builds that empty case.
 */
#pragma once
// A value or the error text the page will see. Failures travel as values inside
// the back end; exceptions stop at the dispatcher.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrelbay {

struct Error {
  std::string message;
};

inline Error Err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // Error and Result itself are excluded so that an Err(...) picks the error constructor and a
  // copy or move of a Result is not wrapped again as a value.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Rvalue access moves the value out of the variant, as in std::move(r).value().
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error error) : error_(std::move(error.message)) {}  // NOLINT
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }
  Error take_error() && { return Error{std::move(*error_)}; }

 private:
  std::optional<std::string> error_;
};

inline Result<void> Ok() { return {}; }

}  // namespace kestrelbay

// Propagates a failed Result from the enclosing function.
#define KB_TRY(expr)                                      \
  do {                                                    \
    auto&& kb_try_result_ = (expr);                       \
    if (!kb_try_result_.ok())                             \
      return ::kestrelbay::Err(kb_try_result_.error());   \
  } while (0)
