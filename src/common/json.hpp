#pragma once
// Every reply and payload uses ordered_json so records keep their declared key order.
#include <nlohmann/json.hpp>
#include <optional>
#include <initializer_list>
#include <string>

#include "common/result.hpp"

namespace kestrelbay {

using Json = nlohmann::ordered_json;

// Parses text; nullopt when it is not JSON.
std::optional<Json> parse_json(std::string_view text);

// Like parse_json, but a key given twice in one object keeps its later value
// under duplicate_key_name(key), so a record reader can refuse the doubled
// field instead of silently taking one of them. Used for the page's calls.
std::optional<Json> parse_json_keeping_duplicates(std::string_view text);
std::string duplicate_key_name(std::string_view key);

// The same, with the parser's error text; with strict false only the first
// value is read and whatever follows it is ignored.
Result<Json> parse_json_value_keeping_duplicates(std::string_view text, bool strict = true);

// Fails with "duplicate field `name`" when one of the fields was given twice.
Result<void> refuse_duplicate_fields(const Json& object, std::initializer_list<const char*> fields);

// Name of a JSON value's kind as the argument errors word it ("a string", "a number" ...).
const char* json_kind_name(const Json& value);

}  // namespace kestrelbay

// Optional values are written as null, never omitted.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class J>
  static void to_json(J& j, const std::optional<T>& v) {
    if (v) j = *v; else j = nullptr;
  }
  template <class J>
  static void from_json(const J& j, std::optional<T>& v) {
    if (j.is_null()) v.reset(); else v = j.template get<T>();
  }
};
}  // namespace nlohmann
