/*
 * Reads and writes AssetItem as JSON and makes the items' ids. Reading accepts an item either as
 * an object with eight named fields or as an array of exactly eight values in the order of
 * kFields; both forms go through read_field, so each field has one reader and one error wording.
 * The readers never coerce a value, and each refusal names the kind and value that was found. Ids
 * are version-4 UUIDs drawn from a per-thread pool of system random bytes.
 */
#include "sorter/asset_item.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

namespace kestrelbay::sorter {
namespace {

// The order is both the array form's positions and the indices read_field switches on; changing
// one without the other swaps fields.
constexpr std::array<const char*, 8> kFields = {"id",        "primary_path", "all_exposures", "room_label",
                                                "timestamp", "created",      "asset_type",    "name"};

// How a value is named in a refusal: its kind and, for scalars, the value itself.
std::string describe(const Json& v) {
  // Scalars are shown as dumped JSON, so a string appears in quotes and a number as written, e.g.
  // "integer `5`".
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const Json& v, const std::string& expected) {
  return Err("invalid type: " + describe(v) + ", expected " + expected);
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<std::uint64_t> read_u64(const Json& v) {
  // A non-negative integer may arrive as either the unsigned or the signed kind; only a negative
  // signed value is refused.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return Err("invalid value: integer `" + std::to_string(n) + "`, expected u64");
    return static_cast<std::uint64_t>(n);
  }
  return invalid_type(v, "u64");
}

Result<std::vector<std::string>> read_strings(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  // The first element that is not a string refuses the whole list.
  for (const auto& el : v) {
    auto s = read_string(el);
    if (!s) return Err(s.error());
    out.push_back(std::move(s).value());
  }
  return out;
}

template <class T>
Result<void> assign(Result<T> r, T& slot) {
  // On an error the slot keeps its old value; the value is moved in only on success.
  if (!r) return Err(r.error());
  slot = std::move(r).value();
  return Ok();
}

// Field `index` of the table, read from `v`.
Result<void> read_field(std::size_t index, const Json& v, AssetItem& item) {
  switch (index) {
    case 0: return assign(read_string(v), item.id);
    case 1: return assign(read_string(v), item.primary_path);
    case 2: return assign(read_strings(v), item.all_exposures);
    case 3: return assign(read_string(v), item.room_label);
    case 4: return assign(read_u64(v), item.timestamp);
    case 5: return assign(read_u64(v), item.created);
    case 6: return assign(asset_type_from_json(v), item.asset_type);
    // The default branch is index 7, name, the last entry of kFields.
    default: return assign(read_string(v), item.name);
  }
}

Result<AssetType> type_from_name(const std::string& s) {
  if (s == "Bracket") return AssetType::Bracket;
  if (s == "Video") return AssetType::Video;
  if (s == "Folder") return AssetType::Folder;
  return Err("unknown variant `" + s + "`, expected one of `Bracket`, `Video`, `Folder`");
}

}  // namespace

const char* asset_type_name(AssetType t) {
  switch (t) {
    case AssetType::Bracket: return "Bracket";
    case AssetType::Video: return "Video";
    case AssetType::Folder: return "Folder";
  }
  // Reached only for a value outside the three enumerators.
  return "Bracket";
}

std::string new_item_id() {
  // A scan names hundreds of items: the system's random bytes are taken for
  // sixteen ids at a time.
  thread_local std::array<unsigned char, 256> pool{};
  // used starts at the pool's size, so the first call on each thread fills the pool.
  thread_local std::size_t used = pool.size();
  std::array<unsigned char, 16> b{};
  // A failed or short getrandom leaves used at the end, so this call falls to the engine below and
  // the next call tries to fill the pool again.
  if (used == pool.size() && ::getrandom(pool.data(), pool.size(), 0) == static_cast<ssize_t>(pool.size())) used = 0;
  if (used + b.size() <= pool.size()) {
    std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), b.size(), b.begin());
    // Bytes handed out are zeroed in the pool, so no id's bytes stay in memory after it is made.
    std::fill_n(pool.begin() + static_cast<std::ptrdiff_t>(used), b.size(), 0);
    used += b.size();
  } else {
    // Ids only need to be distinct within one list; a seeded engine will do.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    for (auto& c : b) c = static_cast<unsigned char>(rng());
  }
  // The high nibble of byte 6 becomes 4, the version-4 mark.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become binary 10, the variant of these UUIDs.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 layout of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

AssetItem single_file_item(AssetType type, std::string path, std::string name, std::uint64_t timestamp,
                           std::uint64_t created) {
  AssetItem item;
  item.id = new_item_id();
  item.primary_path = path;
  item.all_exposures.push_back(std::move(path));
  item.room_label = kUnsorted;
  item.timestamp = timestamp;
  item.created = created;
  item.asset_type = type;
  item.name = std::move(name);
  return item;
}

void to_json(Json& j, AssetType t) { j = asset_type_name(t); }

void to_json(Json& j, const AssetItem& item) {
  j = Json::object();
  j["id"] = item.id;
  j["primary_path"] = item.primary_path;
  j["all_exposures"] = item.all_exposures;
  j["room_label"] = item.room_label;
  j["timestamp"] = item.timestamp;
  j["created"] = item.created;
  // The type is written as a plain string, which asset_type_from_json reads back.
  j["asset_type"] = asset_type_name(item.asset_type);
  j["name"] = item.name;
}

Result<AssetType> asset_type_from_json(const Json& j) {
  if (j.is_string()) return type_from_name(j.get<std::string>());
  // The one-key object form of a data-less variant: {"Video": null}.
  if (j.is_object() && j.size() == 1) {
    auto it = j.begin();
    auto t = type_from_name(it.key());
    // An unknown key is refused with the same unknown-variant message as the string form.
    if (!t) return t;
    if (!it.value().is_null()) return invalid_type(it.value(), "unit variant");
    return t;
  }
  return invalid_type(j, "enum AssetType");
}

Result<AssetItem> asset_item_from_json(const Json& j) {
  AssetItem item;
  if (j.is_array()) {
    // Exactly eight elements are needed; shorter and longer arrays get different messages.
    if (j.size() < kFields.size())
      return Err("invalid length " + std::to_string(j.size()) + ", expected struct AssetItem with 8 elements");
    if (j.size() > kFields.size())
      return Err("invalid length " + std::to_string(j.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < kFields.size(); ++i) KB_TRY(read_field(i, j[i], item));
    return item;
  }
  if (!j.is_object()) return invalid_type(j, "struct AssetItem");
  // All eight names are checked before any field is read, so a repeated key is refused even when a
  // later field is also bad.
  for (const char* f : kFields) KB_TRY(refuse_duplicate_fields(j, {f}));
  // Only the eight known keys are looked up, so other keys are ignored; the first missing one in
  // table order is the one reported.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto it = j.find(kFields[i]);
    if (it == j.end()) return Err(std::string("missing field `") + kFields[i] + "`");
    KB_TRY(read_field(i, *it, item));
  }
  return item;
}

}  // namespace kestrelbay::sorter
