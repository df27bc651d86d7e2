#pragma once
// Argument kinds of the command table: how a JSON value becomes a typed parameter.
// A reason names the expected kind and the kind found, never the value itself
// (it may be a password).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::core {

// Specialise for a record type: `static constexpr const char* expected` and
// `static Result<T> from_json(const Json&)`.
template <class T>
struct ArgKind;

inline Error invalid_type(const Json& found, const char* expected) {
  return Err(std::string("invalid type: ") + json_kind_name(found) + ", expected " + expected);
}

template <>
struct ArgKind<std::string> {
  static constexpr const char* expected = "a string";
  static Result<std::string> from_json(const Json& j) {
    if (!j.is_string()) return invalid_type(j, expected);
    return j.get<std::string>();
  }
};

template <>
struct ArgKind<bool> {
  static constexpr const char* expected = "a boolean";
  static Result<bool> from_json(const Json& j) {
    if (!j.is_boolean()) return invalid_type(j, expected);
    return j.get<bool>();
  }
};

// Whole numbers only: 2.5, 2.0 and 1e3 are floats in JSON and are refused.
template <class Int, const char* Name>
struct IntegerKind {
  static constexpr const char* expected = Name;
  static Result<Int> from_json(const Json& j) {
    if (!j.is_number_integer()) return invalid_type(j, expected);
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return Err(std::string("invalid value: integer out of range, expected ") + expected);
      return static_cast<Int>(v);
    }
    auto v = j.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (v < 0) return Err(std::string("invalid value: negative integer, expected ") + expected);
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max())
        return Err(std::string("invalid value: integer out of range, expected ") + expected);
    } else {
      if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
        return Err(std::string("invalid value: integer out of range, expected ") + expected);
    }
    return static_cast<Int>(v);
  }
};

inline constexpr char kU16[] = "u16";
inline constexpr char kI32[] = "i32";
inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
inline constexpr char kI64[] = "i64";
template <> struct ArgKind<std::uint16_t> : IntegerKind<std::uint16_t, kU16> {};
template <> struct ArgKind<std::int32_t> : IntegerKind<std::int32_t, kI32> {};
template <> struct ArgKind<std::uint32_t> : IntegerKind<std::uint32_t, kU32> {};
template <> struct ArgKind<std::uint64_t> : IntegerKind<std::uint64_t, kU64> {};
template <> struct ArgKind<std::int64_t> : IntegerKind<std::int64_t, kI64> {};

template <>
struct ArgKind<double> {
  static constexpr const char* expected = "f64";
  static Result<double> from_json(const Json& j) {
    if (!j.is_number()) return invalid_type(j, expected);
    return j.get<double>();
  }
};

// Any value, for arguments whose shape the body reads itself (a stored value, options).
template <>
struct ArgKind<Json> {
  static constexpr const char* expected = "a value";
  static Result<Json> from_json(const Json& j) { return j; }
};

template <class T>
struct ArgKind<std::vector<T>> {
  static constexpr const char* expected = "a sequence";
  static Result<std::vector<T>> from_json(const Json& j) {
    if (!j.is_array()) return invalid_type(j, expected);
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& el : j) {
      auto v = ArgKind<T>::from_json(el);
      if (!v) return Err(v.error());
      out.push_back(std::move(v).value());
    }
    return out;
  }
};

// Absent or null gives no value; anything else must be of T's kind.
template <class T>
struct ArgKind<std::optional<T>> {
  static constexpr const char* expected = ArgKind<T>::expected;
  static constexpr bool optional = true;
  static Result<std::optional<T>> from_json(const Json& j) {
    if (j.is_null()) return std::optional<T>{};
    auto v = ArgKind<T>::from_json(j);
    if (!v) return Err(v.error());
    return std::optional<T>(std::move(v).value());
  }
};

template <class T, class = void>
struct is_optional_kind : std::false_type {};
template <class T>
struct is_optional_kind<T, std::void_t<decltype(ArgKind<T>::optional)>> : std::true_type {};

}  // namespace kestrelbay::core
