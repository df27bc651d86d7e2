/*
 * Rates an address by the median home value of its census tract. calculate_safety_tier geocodes
 * the address and takes city, tract, state and county from the first match. It then asks the data
 * service for the tract's median value and compares that with a baseline from the city table, the
 * Texas county table or a default. Missing geography or an unusable data reply gives "unknown".
 * Transport failures and non-2xx statuses become errors, with the API key masked in their text.
 */
#include "safety/value_tier.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/http_client.hpp"

namespace kestrelbay::safety {
namespace {

constexpr const char* kUserAgent = "User-Agent: TallowmereHelper/2.0 DorazaZudo";
// Used when neither the city nor the county is in a table.
constexpr double kDefaultBaseline = 350000;
constexpr int kMaxRedirects = 10;

struct CityBaseline {
  std::string_view city;
  double baseline;
};
// Compared with the geocoder's city upper-cased in the root locale, so entries are upper case; the
// first equal entry wins.
constexpr CityBaseline kCities[] = {
    {"AUSTIN", 529000},       {"LEANDER", 450000},       {"GEORGETOWN", 430000}, {"CEDAR PARK", 420000},
    {"ROUND ROCK", 396000},   {"PFLUGERVILLE", 364000},  {"FRISCO", 652000},     {"PLANO", 498000},
    {"MCKINNEY", 478000},     {"DALLAS", 420000},        {"RICHARDSON", 400000}, {"DENTON", 385000},
    {"IRVING", 372000},       {"FORT WORTH", 348000},    {"ARLINGTON", 318000},  {"GARLAND", 312000},
    {"GRAND PRAIRIE", 265000}, {"FULSHEAR", 530000},     {"THE WOODLANDS", 500000}, {"SUGAR LAND", 420000},
    {"SPRING", 361000},       {"KATY", 335000},          {"HOUSTON", 329000},    {"BOERNE", 380000},
    {"NEW BRAUNFELS", 360000}, {"SAN ANTONIO", 307000},  {"CONVERSE", 250000},
};

// The state GEOID under which the county table below is consulted.
constexpr std::string_view kTexas = "48";
struct CountyBaseline {
  std::string_view county;
  double baseline;
};
constexpr CountyBaseline kTexasCounties[] = {
    {"029", 307000}, {"113", 379000}, {"439", 358000}, {"453", 529000},
    {"201", 329000}, {"085", 500000}, {"121", 467000},
};

// Empty text counts as blank. An ill-formed UTF-8 sequence makes U8_NEXT yield a negative code
// point, so invalid bytes count as not blank.
bool is_blank_text(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::string upper(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same whatever the user's locale is.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// A JSON Pointer walk that never throws: object members by name, array
// elements by a plain decimal index.
const Json* at_pointer(const Json& doc, std::string_view pointer) {
  const Json* node = &doc;
  while (!pointer.empty()) {
    // Each token must begin with '/', so a pointer such as "a/b" is refused.
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const auto slash = pointer.find('/');
    std::string token(pointer.substr(0, slash));
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    // "~1" is replaced before "~0", so "~01" becomes "~1" rather than "/".
    for (std::size_t k; (k = token.find("~1")) != std::string::npos;) token.replace(k, 2, "/");
    for (std::size_t k; (k = token.find("~0")) != std::string::npos;) token.replace(k, 2, "~");
    if (node->is_object()) {
      auto it = node->find(token);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      // Array tokens must be non-empty and have no leading zero: "0" and "12" pass, while "" and
      // "01" are refused.
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      // The end check refuses text such as "1x", and from_chars into an unsigned type refuses a
      // leading '-'.
      if (ec != std::errc() || end != token.data() + token.size() || index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

std::string text_at(const Json& doc, std::string_view pointer) {
  const Json* v = at_pointer(doc, pointer);
  // A missing node and a non-string value both give an empty string, which callers treat as
  // absent.
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The decoder's own words, without its "[json.exception...]" tag.
Result<Json> decode_json(const std::string& body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // The tag is stripped only when the message starts with it, for example
    // "[json.exception.parse_error.101] parse error ..." becomes "parse error ...".
    if (auto tag = what.find("] "); what.rfind("[json.exception", 0) == 0 && tag != std::string::npos)
      what.erase(0, tag + 2);
    return Err("error decoding response body: " + what);
  }
}

// The key may appear in no error text, whatever a lower layer put there.
std::string without_key(std::string text, const std::string& key) {
  if (key.empty()) return text;
  // Every occurrence of the key is replaced, wherever it sits in the text.
  for (std::size_t k; (k = text.find(key)) != std::string::npos;) text.replace(k, key.size(), "[census key]");
  return text;
}

HttpRequest census_request(const CensusServices& s, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = s.connect_timeout;
  request.total_timeout = s.total_timeout;
  // Redirects are followed up to this limit.
  request.max_redirects = kMaxRedirects;
  return request;
}

SafetyTier answer(std::string word) { return SafetyTier{std::move(word)}; }

}  // namespace

bool is_blank_address(std::string_view address) { return is_blank_text(address); }

void to_json(Json& j, const SafetyTier& t) {
  j = Json::object();
  j["tier"] = t.tier;
}

double baseline_for(std::string_view city, std::string_view state, std::string_view county) {
  for (const auto& row : kCities)
    if (row.city == city) return row.baseline;
  if (state == kTexas)
    for (const auto& row : kTexasCounties)
      if (row.county == county) return row.baseline;
  return kDefaultBaseline;
}

// The bounds are strict: 262500 against 350000 is exactly 75 per cent and rates yellow, not green.
std::string tier_for(double median, double baseline) {
  const double percentage = median / baseline * 100.0;
  if (percentage > 75.0) return "green";
  if (percentage > 50.0) return "yellow";
  return "red";
}

std::optional<double> parse_median(std::string_view field) {
  // One leading plus sign is dropped, because from_chars does not accept it.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  // Only the plain decimal forms: digits, a point, an exponent.
  for (char c : field)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  double value = 0;
  // Words such as inf or nan were refused above. The end check refuses trailing text such as
  // "12.5x".
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  // A negative estimate gives none: "-5" parses but is refused here.
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

Result<SafetyTier> calculate_safety_tier(const CensusServices& s, const std::string& address) {
  // The same blank test as the command, so direct callers also get green without any request.
  if (is_blank_text(address)) return answer("green");

  auto geocode = census_request(s, s.geocoder_base + "/geocoder/geographies/onelineaddress?address=" +
                                       percent_encode(address) +
                                       "&benchmark=Public_AR_Current&vintage=Current_Current&format=json");
  // Only the geocoder request has this header set here; the data request sets none.
  geocode.headers = {kUserAgent};
  auto located = http_send(geocode);
  if (!located) return Err("Geocode connection error: " + without_key(located.error(), s.api_key));
  if (located->status < 200 || located->status > 299)
    return Err("Geocoder rejected request: " + status_text(located->status));
  auto geo = decode_json(located->body);
  if (!geo) return Err(without_key(geo.error(), s.api_key));

  // Only the first address match is read; no match leaves every field empty and rates unknown.
  const std::string city = upper(text_at(*geo, "/result/addressMatches/0/addressComponents/city"));
  const std::string tract = text_at(*geo, "/result/addressMatches/0/geographies/Census Tracts/0/TRACT");
  const std::string state = text_at(*geo, "/result/addressMatches/0/geographies/States/0/GEOID");
  const std::string county = text_at(*geo, "/result/addressMatches/0/geographies/Counties/0/COUNTY");
  // An empty city is allowed; baseline_for then falls back to the county or the default.
  if (tract.empty() || state.empty() || county.empty()) return answer("unknown");

  // The two plus signs are what the data service expects between the two
  // geographies of "in".
  auto data = census_request(s, s.data_base + "/data/2024/acs/acs5?get=B25077_001E&for=tract:" +
                                    percent_encode(tract) + "&in=state:" + percent_encode(state) +
                                    "++county:" + percent_encode(county) + "&key=" + percent_encode(s.api_key));
  auto fetched = http_send(data);
  if (!fetched) return Err(without_key(fetched.error(), s.api_key));
  if (fetched->status < 200 || fetched->status > 299)
    return Err("Data pool rejected authorization. Status code: " + status_text(fetched->status));

  // This uses parse_json, not decode_json, so a body that does not parse rates unknown instead of
  // failing.
  auto rows = parse_json(fetched->body);
  if (!rows || !rows->is_array()) return answer("unknown");
  // The reply must be an array of arrays of strings, with the header row first; any other shape
  // rates unknown.
  for (const auto& row : *rows) {
    if (!row.is_array()) return answer("unknown");
    for (const auto& field : row)
      if (!field.is_string()) return answer("unknown");
  }
  if (rows->size() < 2 || (*rows)[1].empty()) return answer("unknown");
  // Row 1, column 0 is the first data row's value of the one requested variable.
  auto median = parse_median((*rows)[1][0].get<std::string>());
  if (!median) return answer("unknown");
  return answer(tier_for(*median, baseline_for(city, state, county)));
}

}  // namespace kestrelbay::safety
