#include <gtest/gtest.h>

#include "common/json.hpp"
#include "safety/commands.hpp"
#include "safety/value_tier.hpp"
#include "support/google_test_server.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::safety {
namespace {
using namespace std::chrono_literals;
using testing::CannedReply;
using testing::HttpExchange;
using testing::HttpStandIn;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef01234567";

// The geocoder's answer for one match, in its real shape.
std::string geocoder_match(const Json& city, const Json& state, const Json& county, const Json& tract) {
  Json match = {
      {"tigerLine", {{"side", "L"}, {"tigerLineId", "63976261"}}},
      {"coordinates", {{"x", -97.74}, {"y", 30.27}}},
      {"addressComponents",
       {{"zip", "78701"}, {"streetName", "CONGRESS"}, {"preType", ""}, {"city", city}, {"state", "TX"},
        {"suffixType", "AVE"}}},
      {"matchedAddress", "100 CONGRESS AVE, AUSTIN, TX, 78701"},
      {"geographies",
       {{"States", Json::array({{{"NAME", "Texas"}, {"STUSAB", "TX"}, {"GEOID", state}}})},
        {"Counties", Json::array({{{"NAME", "Travis County"}, {"STATE", "48"}, {"COUNTY", county}}})},
        {"Census Tracts", Json::array({{{"NAME", "Census Tract 11.01"}, {"TRACT", tract}, {"GEOID", "48453001101"}}})}}}};
  Json doc = {{"result",
               {{"input", {{"address", {{"address", "100 Congress Ave, Austin, TX"}}}}},
                {"addressMatches", Json::array({match})}}}};
  return doc.dump();
}

std::string data_rows(const Json& median) {
  return Json::array({Json::array({"B25077_001E", "state", "county", "tract"}),
                      Json::array({median, "48", "453", "001101"})})
      .dump();
}

// Both census services on 127.0.0.1 and an installation naming them.
class Census {
 public:
  Census()
      : geocoder([this](const HttpExchange& ex) { return geocode(ex); }),
        data([this](const HttpExchange& ex) { return rows(ex); }) {
    ::setenv("KESTRELBAY_SETTINGS", settings_path.c_str(), 1);
    settings = {{kGeocoderBaseKey, geocoder.base()}, {kDataBaseKey, data.base()}, {kApiKeyKey, kKey}};
    testing::write_file(settings_path, settings.dump());
  }
  ~Census() {
    geocoder.release_hung();
    data.release_hung();
  }

  Result<Json> call(const std::string& address) {
    // A new app per call, so the command reads the settings file as it is at that moment.
    testing::TestApp app(register_commands);
    return app.call("calculate_safety_tier", {{"address", address}});
  }
  // The tier word, or the error text.
  std::string tier(const std::string& address = "100 Congress Ave, Austin, TX") {
    auto r = call(address);
    return r.ok() ? (*r)["tier"].get<std::string>() : "error: " + r.error();
  }
  void place(Json city, Json state, Json county, Json tract = "001101") {
    std::lock_guard lock(mu);
    geo_reply = CannedReply{200, "application/json", geocoder_match(city, state, county, tract)};
  }
  void median(const Json& value) { set_rows(CannedReply{200, "application/json;charset=utf-8", data_rows(value)}); }
  void set_geo(CannedReply r) {
    std::lock_guard lock(mu);
    geo_reply = std::move(r);
  }
  void set_rows(CannedReply r) {
    std::lock_guard lock(mu);
    data_reply = std::move(r);
  }

  testing::TempDir tmp;
  std::filesystem::path settings_path = tmp.path() / "kestrelbay-settings.json";
  Json settings;
  std::mutex mu;
  CannedReply geo_reply{200, "application/json", geocoder_match("AUSTIN", "48", "453", "001101")};
  CannedReply data_reply{200, "application/json;charset=utf-8", data_rows("400000")};
  HttpStandIn geocoder;
  HttpStandIn data;

 private:
  CannedReply geocode(const HttpExchange&) {
    std::lock_guard lock(mu);
    return geo_reply;
  }
  CannedReply rows(const HttpExchange&) {
    std::lock_guard lock(mu);
    return data_reply;
  }
};

TEST(SafetyTier, BlankAddressIsGreenWithoutAsking) {
  Census census;
  // Ordinary whitespace and the Unicode no-break and em spaces all count as blank.
  for (const char* address : {"", "   ", "\t\n", "\u00A0\u2003"}) {
    auto r = census.call(address);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (Json{{"tier", "green"}}));
  }
  EXPECT_TRUE(census.geocoder.requests().empty());
  EXPECT_TRUE(census.data.requests().empty());
  // Even an installation whose settings cannot be read.
  testing::write_file(census.settings_path, "nope");
  // The blank check comes before the settings are read, so a file that is not JSON still gives
  // green.
  EXPECT_EQ(census.tier("  "), "green");
}

TEST(SafetyTier, MedianAgainstCityOrCountyBaseline) {
  struct Case {
    const char* city;
    const char* state;
    const char* county;
    Json median;
    const char* tier;
  };
  // Medians arrive as text; one that is negative, not a plain decimal number, padded with a space,
  // or out of range gives unknown rather than a colour.
  const Case cases[] = {
      {"AUSTIN", "48", "453", "400000", "green"},          // 75.6 per cent
      {"Austin", "48", "453", "400000", "green"},          // the city is upper-cased
      {"PLANO", "48", "085", "373500", "yellow"},          // exactly 75
      {"PLANO", "48", "085", "373501", "green"},
      {"FRISCO", "48", "085", "326000", "red"},            // exactly 50
      {"FRISCO", "48", "085", "326001", "yellow"},
      {"DALLAS", "48", "113", "300000", "yellow"},         // 420000, not the county's 379000
      {"LEON VALLEY", "48", "029", "230251", "green"},     // no city row: Bexar's 307000
      {"LEON VALLEY", "06", "029", "230251", "yellow"},    // the same code elsewhere: 350000
      {"MARFA", "48", "377", "262501", "green"},           // neither: 350000
      {"MARFA", "48", "377", "262500", "yellow"},
      {"mckinney", "48", "085", "358500", "yellow"},       // exactly 75 of 478000
      {"The Woodlands", "48", "339", "375001", "green"},
      {"AUSTIN", "48", "453", "4.0e5", "green"},
      {"AUSTIN", "48", "453", "0", "red"},
      // No estimate or no number: no colour.
      {"AUSTIN", "48", "453", "-666666666", "unknown"},
      {"AUSTIN", "48", "453", "-1", "unknown"},
      {"AUSTIN", "48", "453", "N/A", "unknown"},
      {"MARFA", "48", "377", "", "unknown"},
      {"MARFA", "48", "377", "NaN", "unknown"},
      {"MARFA", "48", "377", "inf", "unknown"},
      {"MARFA", "48", "377", " 400000", "unknown"},
      {"MARFA", "48", "377", "1e999", "unknown"},
  };
  Census census;
  // The median is compared with a baseline: the city row, else the county row for that state, else
  // 350000. Above 75 per cent is green, above 50 is yellow, and anything lower is red. FRISCO at
  // 326000 is exactly half of its 652000 and red, while 326001 is yellow. LEON VALLEY has no city
  // row, so 230251 is set against 307000, whose three quarters is 230250.
  for (const auto& c : cases) {
    census.place(c.city, c.state, c.county);
    census.median(c.median);
    EXPECT_EQ(census.tier(), c.tier) << c.city << " " << c.state << "/" << c.county << " " << c.median;
  }
}

TEST(SafetyTier, RequestsInTheServicesShapes) {
  Census census;
  census.place("AUSTIN", "48", "453", "001101");
  // The address is sent as given: its leading space, commas, ampersand and the UTF-8 bytes of á
  // are all percent-encoded, and none is trimmed.
  ASSERT_EQ(census.tier(" 100 Congress Ave, Austin, TX 78701 & más"), "green");
  auto geo = census.geocoder.requests();
  ASSERT_EQ(geo.size(), 1u);
  EXPECT_EQ(geo[0].method, "GET");
  EXPECT_EQ(geo[0].target,
            "/geocoder/geographies/onelineaddress?address=%20100%20Congress%20Ave%2C%20Austin%2C%20TX%2078701%20%26%20m%C3%A1s"
            "&benchmark=Public_AR_Current&vintage=Current_Current&format=json");
  EXPECT_EQ(geo[0].headers.at("user-agent"), "TallowmereHelper/2.0 DorazaZudo");
  auto data = census.data.requests();
  ASSERT_EQ(data.size(), 1u);
  // The data query takes the tract, state and county codes from the geocoder's match and appends
  // the key.
  EXPECT_EQ(data[0].target, std::string("/data/2024/acs/acs5?get=B25077_001E&for=tract:001101&in=state:48++county:453&key=") + kKey);
  EXPECT_EQ(data[0].headers.count("user-agent"), 0u) << "no header of its own";

  // Codes are percent-encoded like the address, so they cannot add a parameter.
  census.place("AUSTIN", "48", "453", "0011&key=x");
  census.tier();
  // The injected ampersand stays inside the tract value, so the path is unchanged and no second
  // key parameter appears.
  EXPECT_EQ(census.data.requests().back().path, "/data/2024/acs/acs5");
  EXPECT_NE(census.data.requests().back().target.find("for=tract:0011%26key%3Dx&"), std::string::npos);
}

TEST(SafetyTier, GeocoderFailures) {
  Census census;
  census.set_geo(CannedReply{503, "text/html", "<html><body>Service Unavailable</body></html>"});
  // A non-2xx status is reported by its code and reason phrase; the reply body does not appear.
  EXPECT_EQ(census.tier(), "error: Geocoder rejected request: 503 Service Unavailable");
  census.set_geo(CannedReply{400, "application/json", R"({"errors":["Address cannot be empty"],"status":"400"})"});
  EXPECT_EQ(census.tier(), "error: Geocoder rejected request: 400 Bad Request");
  census.set_geo(CannedReply{200, "text/html", "<html>Maintenance</html>"});
  // A 200 reply that is not JSON fails while decoding rather than counting as no match.
  EXPECT_EQ(census.tier().rfind("error: error decoding response body: ", 0), 0u);
  EXPECT_EQ(census.geocoder.requests().size(), 3u) << "no retry";
  EXPECT_TRUE(census.data.requests().empty());

  CannedReply dropped;
  dropped.drop = true;
  census.set_geo(dropped);
  EXPECT_EQ(census.tier(), "error: Geocode connection error: error sending request: Empty reply from server");

  Json settings = census.settings;
  // Port 1 on loopback, where the test expects nothing to listen, turns into a connection error.
  settings[kGeocoderBaseKey] = "http://127.0.0.1:1";
  testing::write_file(census.settings_path, settings.dump());
  EXPECT_EQ(census.tier().rfind("error: Geocode connection error: error sending request: ", 0), 0u);
}

TEST(SafetyTier, NoUsableMatchIsUnknown) {
  Census census;
  // Each body lacks a usable match: an empty or missing match list, a body that is not an object,
  // or a tract, state or county that is empty or not text.
  const std::string cases[] = {
      R"({"result":{"input":{},"addressMatches":[]}})",
      R"({"result":{}})",
      R"([])",
      geocoder_match("AUSTIN", "48", "453", ""),
      geocoder_match("AUSTIN", "48", "453", 1101),
      geocoder_match("AUSTIN", nullptr, "453", "001101"),
      geocoder_match("AUSTIN", "48", "", "001101"),
  };
  for (const auto& body : cases) {
    census.set_geo(CannedReply{200, "application/json", body});
    EXPECT_EQ(census.tier(), "unknown") << body;
  }
  // None of these reached the data service, so the tier was settled from the geocoder reply alone.
  EXPECT_TRUE(census.data.requests().empty());
  // A city that is not text only loses the city row.
  census.place(42, "48", "029");
  census.median("230251");
  EXPECT_EQ(census.tier(), "green");
}

TEST(SafetyTier, DataFailures) {
  Census census;
  census.set_rows(CannedReply{403, "text/html", "<p>Invalid Key</p>"});
  EXPECT_EQ(census.tier(), "error: Data pool rejected authorization. Status code: 403 Forbidden");
  census.set_rows(CannedReply{401, "text/html", ""});
  EXPECT_EQ(census.tier(), "error: Data pool rejected authorization. Status code: 401 Unauthorized");
  EXPECT_EQ(census.data.requests().size(), 2u) << "no retry";

  // A 200 reply still gives unknown when it is not JSON, is not a header row plus one data row, or
  // holds the median as a JSON number or null instead of text.
  const std::string unknown[] = {
      "<html>Invalid Key</html>",
      R"({"error":"unknown variable"})",
      R"([["B25077_001E","state","county","tract"]])",
      R"([["B25077_001E","state","county","tract"],[]])",
      R"([["B25077_001E","state","county","tract"],[400000,"48","453","001101"]])",
      R"([["B25077_001E","state","county","tract"],[null,"48","453","001101"]])",
      R"([["B25077_001E"],"400000"])",
      R"([])",
      "",
  };
  for (const auto& body : unknown) {
    census.set_rows(CannedReply{200, "application/json", body});
    EXPECT_EQ(census.tier(), "unknown") << body;
  }
}

TEST(SafetyTier, TheKeyNeverShowsInAnError) {
  Census census;
  std::vector<std::string> errors;
  CannedReply dropped;
  dropped.drop = true;
  CannedReply to_ftp{302, "text/html", ""};
  to_ftp.headers = {{"Location", std::string("ftp://127.0.0.1/?key=") + kKey}};
  CannedReply to_plain{302, "text/html", ""};
  to_plain.headers = {{"Location", std::string("http://census-") + kKey + ".example.com/data"}};
  // A dropped connection, redirects carrying the key to an ftp address and to a plain http host,
  // and a 401 whose body is the key.
  for (const auto& reply : {dropped, to_ftp, to_plain, CannedReply{401, "text/html", kKey}}) {
    census.set_rows(reply);
    errors.push_back(census.tier());
  }
  CannedReply hang;
  hang.hang = true;
  census.set_rows(hang);
  // Called directly with short durations so the hanging data reply ends in a timeout error instead
  // of holding the test.
  CensusServices services{census.geocoder.base(), census.data.base(), kKey, 1s, 300ms};
  auto timed_out = calculate_safety_tier(services, "100 Congress Ave");
  ASSERT_FALSE(timed_out.ok());
  errors.push_back(timed_out.error());
  census.data.release_hung();
  EXPECT_EQ(errors[0], "error: error sending request: Empty reply from server");
  EXPECT_EQ(errors[1], "error: error following redirect: Refusing address with scheme ftp: only https is allowed");
  // Only the prefix is fixed; the loop below still requires the key to be absent from the whole
  // text.
  EXPECT_EQ(errors[2].rfind("error: error following redirect: Refusing plain http to census-", 0), 0u) << errors[2];
  EXPECT_NE(errors[4].find("timed out"), std::string::npos) << errors[4];
  for (const auto& e : errors) EXPECT_EQ(e.find(kKey), std::string::npos) << e;
}

TEST(SafetyTier, PlainHttpOnlyToLoopbackServices) {
  Census census;
  for (const char* key : {kGeocoderBaseKey, kDataBaseKey}) {
    Json settings = census.settings;
    settings[key] = "http://api.census.example.com";
    testing::write_file(census.settings_path, settings.dump());
    EXPECT_EQ(census.tier(), "error: Refusing plain http to api.census.example.com: only loopback hosts may use http");
  }
  EXPECT_TRUE(census.geocoder.requests().empty()) << "nothing is sent before both addresses pass";
  EXPECT_TRUE(census.data.requests().empty());
}

}  // namespace
}  // namespace kestrelbay::safety
