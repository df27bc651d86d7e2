/*
 * Parses text into ordered_json in two ways. parse_json uses the DOM parser with exceptions off.
 * The duplicate-keeping functions drive the SAX handler KeepDuplicates, which builds the same tree
 * but files a repeated key under duplicate_key_name so both values survive.
 * refuse_duplicate_fields then looks for those renamed keys, and json_kind_name words a value's
 * type for messages.
 */
#include "common/json.hpp"

#include <vector>

namespace kestrelbay {

std::optional<Json> parse_json(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

namespace {

// Builds the value as the DOM parser would, except for doubled keys.
class KeepDuplicates {
 public:
  Json root;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(std::int64_t v) { return put(Json(v)); }
  bool number_unsigned(std::uint64_t v) { return put(Json(v)); }
  bool number_float(double v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  // Keys only arrive inside an open object, so the stack is not empty here. For
  // {"a":1,"a":2,"a":3} the second "a" becomes duplicate_key_name("a") and the third becomes
  // duplicate_key_name of that, so every value keeps its own key.
  bool key(std::string& k) {
    std::string name = k;
    while (stack_.back()->contains(name)) name = duplicate_key_name(name);
    key_ = std::move(name);
    return true;
  }
  // Returning false stops sax_parse, which then reports failure; the message is kept for the
  // caller.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }
  std::string error;

 private:
  // Only the innermost open container is ever written, so the elements that outer stack pointers
  // refer to are not moved while a child is being filled.
  Json* insert(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // key() has already made key_ unused in this object, so this inserts a new slot and never
    // overwrites one.
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    insert(std::move(v));
    return true;
  }
  bool open(Json v) {
    stack_.push_back(insert(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

std::string duplicate_key_name(std::string_view key) { return "\x01" "duplicate:" + std::string(key); }

Result<Json> parse_json_value_keeping_duplicates(std::string_view text, bool strict) {
  KeepDuplicates sax;
  if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, strict))
    return Err(sax.error.empty() ? "invalid JSON" : sax.error);
  return std::move(sax.root);
}

std::optional<Json> parse_json_keeping_duplicates(std::string_view text) {
  auto j = parse_json_value_keeping_duplicates(text);
  if (!j) return std::nullopt;
  return std::move(*j);
}

Result<void> refuse_duplicate_fields(const Json& object, std::initializer_list<const char*> fields) {
  // Looking for the first renamed key is enough, since any second occurrence of the field creates
  // it.
  for (const char* f : fields)
    if (object.contains(duplicate_key_name(f))) return Err(std::string("duplicate field `") + f + "`");
  return Ok();
}

const char* json_kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating point number";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    case Json::value_t::binary: return "bytes";
    case Json::value_t::discarded: return "nothing";
  }
  // Reached only for a type value outside the enumerators listed above.
  return "a value";
}

}  // namespace kestrelbay
