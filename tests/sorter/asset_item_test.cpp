/*
 * Tests the JSON form of sorter::AssetItem and the id generator. asset_item_from_json takes an
 * object or an eight-element array and returns a result with ok() and error(), and converting an
 * item back to Json writes eight keys in a fixed order. Accepted and refused inputs come from
 * tables of edits applied to a fresh good_item(), and each refusal is checked by a piece of its
 * message. Two tests send a bad stack to TestApp's delete_asset command and check that the file it
 * names keeps its content. One of those stacks lacks a field, and the other repeats a key that
 * parse_json_keeping_duplicates kept.
 */
#include "sorter/asset_item.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "sorter/commands.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
using sorter::AssetItem;
using sorter::AssetType;

// A valid item in object form that every table case starts from. Each case builds its own copy, so
// one case's edit never carries into the next.
Json good_item() {
  return Json::parse(R"({"id":"0b7e3c1a-5d2f-4c6e-9a8b-112233445566","primary_path":"/s/A2.ARW",
    "all_exposures":["/s/A1.ARW","/s/A2.ARW"],"room_label":"Kitchen","timestamp":1700000000,
    "created":1690000000,"asset_type":"Bracket","name":"A1.ARW"})");
}

TEST(AssetItem, WritesAllEightKeysInOrderAndReadsBackEqual) {
  auto item = sorter::asset_item_from_json(good_item());
  ASSERT_TRUE(item.ok()) << item.error();
  // The largest u64 is set before writing so the check below proves it is written as the exact
  // integer 18446744073709551615, not as a floating point value.
  item->timestamp = UINT64_MAX;
  Json written = *item;
  // The whole dump is compared, so the key order id, primary_path, all_exposures, room_label,
  // timestamp, created, asset_type, name is part of what is checked.
  EXPECT_EQ(written.dump(),
            R"({"id":"0b7e3c1a-5d2f-4c6e-9a8b-112233445566","primary_path":"/s/A2.ARW",)"
            R"("all_exposures":["/s/A1.ARW","/s/A2.ARW"],"room_label":"Kitchen",)"
            R"("timestamp":18446744073709551615,"created":1690000000,"asset_type":"Bracket","name":"A1.ARW"})");
  // Reading back from the dumped text, not from the Json value, makes the parser handle the
  // 20-digit timestamp itself.
  auto back = sorter::asset_item_from_json(Json::parse(written.dump()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, *item);
}

TEST(AssetItem, AcceptedForms) {
  struct Case {
    const char* what;
    // change edits a copy of good_item(), and check then inspects the item that
    // asset_item_from_json read from it.
    std::function<void(Json&)> change;
    std::function<void(const AssetItem&)> check;
  };
  std::vector<Case> cases = {
      {"extra key ignored", [](Json& j) { j["copy_of"] = "x"; j["selected"] = true; },
       [](const AssetItem& i) { EXPECT_EQ(i.name, "A1.ARW"); }},
      {"empty room label", [](Json& j) { j["room_label"] = ""; },
       [](const AssetItem& i) { EXPECT_EQ(i.room_label, ""); }},
      {"one-key object variant", [](Json& j) { j["asset_type"] = Json::parse(R"({"Video":null})"); },
       [](const AssetItem& i) { EXPECT_EQ(i.asset_type, AssetType::Video); }},
      {"empty exposures", [](Json& j) { j["all_exposures"] = Json::array(); },
       [](const AssetItem& i) { EXPECT_TRUE(i.all_exposures.empty()); }},
      {"largest u64", [](Json& j) { j["timestamp"] = UINT64_MAX; },
       [](const AssetItem& i) { EXPECT_EQ(i.timestamp, UINT64_MAX); }},
      {"array form", [](Json& j) {
         // Builds the array form from the object's values in iteration order. The size-2 check on
         // all_exposures passes only if that order keeps the exposures list third, as good_item
         // writes it.
         Json a = Json::array();
         for (auto& [k, v] : j.items()) a.push_back(v);
         j = a;
       },
       [](const AssetItem& i) { EXPECT_EQ(i.all_exposures.size(), 2u); }},
  };
  // ASSERT stops at the first refused case, and c.what names it in the failure output.
  for (const auto& c : cases) {
    Json j = good_item();
    c.change(j);
    auto item = sorter::asset_item_from_json(j);
    ASSERT_TRUE(item.ok()) << c.what << ": " << item.error();
    c.check(*item);
  }
}

TEST(AssetItem, RefusalsNameTheOffendingKeyOrValue) {
  struct Case {
    std::function<void(Json&)> change;
    const char* text;
  };
  // Each expected text is a substring of the error. Note that -1 is an invalid value for u64 while
  // 2.5 is an invalid type. 18446744073709551616, one past the u64 maximum, already parses as
  // floating point. Arrays of 7 and 9 elements fail with different messages.
  std::vector<Case> cases = {
      {[](Json& j) { j.erase("created"); }, "missing field `created`"},
      {[](Json& j) { j["room_label"] = nullptr; }, "invalid type: null, expected a string"},
      {[](Json& j) { j["asset_type"] = "video"; },
       "unknown variant `video`, expected one of `Bracket`, `Video`, `Folder`"},
      {[](Json& j) { j["asset_type"] = 1; }, "invalid type: integer `1`, expected enum AssetType"},
      {[](Json& j) { j["timestamp"] = -1; }, "invalid value: integer `-1`, expected u64"},
      {[](Json& j) { j["timestamp"] = 2.5; }, "invalid type: floating point `2.5`, expected u64"},
      {[](Json& j) { j["timestamp"] = Json::parse("18446744073709551616"); }, "invalid type: floating point"},
      {[](Json& j) { j["created"] = "1"; }, "invalid type: string \"1\", expected u64"},
      {[](Json& j) { j["all_exposures"] = Json::parse(R"(["a",3])"); }, "invalid type: integer `3`, expected a string"},
      {[](Json& j) { j = "item"; }, "invalid type: string \"item\", expected struct AssetItem"},
      {[](Json& j) { j = Json::parse(R"(["a","b","c","d",1,2,"Bracket"])"); },
       "invalid length 7, expected struct AssetItem with 8 elements"},
      {[](Json& j) { j = Json::parse(R"(["a","b",[],"d",1,2,"Bracket","n","x"])"); },
       "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    Json j = good_item();
    c.change(j);
    auto item = sorter::asset_item_from_json(j);
    ASSERT_FALSE(item.ok()) << c.text;
    // Matching a substring lets the real message carry more text around the expected part.
    EXPECT_NE(item.error().find(c.text), std::string::npos) << item.error();
  }
}

// With created removed, delete_asset must refuse while reading its arguments. The file's unchanged
// content shows that no deletion ran.
TEST(AssetItem, RefusedStackNeverReachesTheBody) {
  testing::TestApp app(sorter::register_commands);
  testing::TempDir dir;
  testing::write_file(dir / "A1.ARW", "keep me");
  Json stack = good_item();
  stack["primary_path"] = (dir / "A1.ARW").string();
  stack["all_exposures"] = Json::array({(dir / "A1.ARW").string()});
  stack.erase("created");
  auto reply = app.call("delete_asset", {{"stack", stack}});
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("invalid args `stack` for command `delete_asset`"), std::string::npos);
  EXPECT_NE(reply.error().find("missing field `created`"), std::string::npos);
  EXPECT_EQ(testing::read_file(dir / "A1.ARW"), "keep me");
}

TEST(AssetItem, DoubledKeyInThePagesCallIsRefused) {
  testing::TestApp app(sorter::register_commands);
  testing::TempDir dir;
  testing::write_file(dir / "A1.ARW", "keep me");
  // The path is dumped as a JSON string, so it arrives quoted and escaped, ready to splice into
  // the hand-built text.
  std::string path = Json((dir / "A1.ARW").string()).dump();
  // As the shell reads the page's message: a doubled key must not silently win.
  for (const char* doubled : {R"("primary_path":"/elsewhere")", R"("all_exposures":[])", R"("asset_type":"Folder")"}) {
    // The text is built by hand because a Json object cannot hold the same key twice. Each doubled
    // pair comes after name, so it is the second occurrence of its key.
    std::string text = R"({"stack":{"id":"x","primary_path":)" + path + R"(,"all_exposures":[)" + path +
                       R"(],"room_label":"Main","timestamp":1,"created":1,"asset_type":"Bracket","name":"A1.ARW",)" +
                       doubled + "}}";
    auto args = parse_json_keeping_duplicates(text);
    ASSERT_TRUE(args.has_value());
    auto reply = app.call("delete_asset", *args);
    ASSERT_FALSE(reply.ok()) << doubled;
    // Each doubled pair starts with a quote, so the key runs from index 1 up to the next quote.
    // For example, "primary_path" gives primary_path.
    std::string key = std::string(doubled).substr(1, std::string(doubled).find('"', 1) - 1);
    // Compared exactly: the whole error is the argument prefix followed by the duplicate-field
    // message, with nothing after it.
    EXPECT_EQ(reply.error(), "invalid args `stack` for command `delete_asset`: duplicate field `" + key + "`");
    EXPECT_EQ(testing::read_file(dir / "A1.ARW"), "keep me");
  }
  // The same text without the doubled key is read as usual.
  auto plain = parse_json_keeping_duplicates(R"({"a":1,"b":{"c":[1,{"d":2}]}})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->dump(), R"({"a":1,"b":{"c":[1,{"d":2}]}})");
  // Truncated text gives no value rather than a partial object.
  EXPECT_FALSE(parse_json_keeping_duplicates("{\"a\":").has_value());
}

TEST(AssetItem, IdsAreFreshVersionFourUuids) {
  // Lower-case hex only. The third group must start with the version digit 4, and the fourth group
  // must start with 8, 9, a or b.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = sorter::new_item_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // All 200 ids must differ, so a repeated id fails the test.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace kestrelbay
