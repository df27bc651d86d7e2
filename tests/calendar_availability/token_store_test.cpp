/*
 * Tests reading, repairing and writing the stored token list. A parameterised ladder feeds damaged
 * files to load_and_repair and checks the result: the error, the entry count, the first entry's
 * refresh token, access token and expiry, and whether the file is rewritten. A rewritten file must
 * read back through the strict loader unchanged and with mode 0600. Other tests cover the
 * nine-integer expiry form, the compact writer, and write_token_file with its temporary file,
 * rename and failures. The rest cover AtomicTokenStorage lookup, set, retire and its repair at
 * load time.
 */
#include "calendar_availability/token_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_app.hpp"

namespace kestrelbay::calendar_availability {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kScope = kCalendarEventsScope;
// One well-formed entry whose expires_at is the nine-integer form of 15 March 2025 14:07:09.5 UTC
// (unix 1742047629 plus 500000000 ns, offset 0), which the Kept cases compare against.
const std::string kEntry =
    R"({"scopes":["https://www.googleapis.com/auth/calendar.events"],"token":{"access_token":"acc-1","refresh_token":"ref-1","expires_at":[2025,74,14,7,9,500000000,0,0,0],"id_token":null}})";

// Masks st_mode with 0777 so file-type bits do not spoil the comparisons with 0600 and 0700; a
// failing stat is reported through EXPECT_EQ together with the path.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// True only when e is set, in UTC, and one hour before now, within 5 seconds earlier to 1 second
// later to absorb the time between the load and this check; with now at 10000 the accepted range
// is 6395 through 6401.
bool near_past_hour(const std::optional<ExpiresAt>& e) {
  if (!e) return false;
  auto want = ExpiresAt::utc_now().unix_seconds - 3600;
  return e->unix_seconds <= want + 1 && e->unix_seconds >= want - 5 && e->offset_seconds == 0;
}

// Each damaged file: what the load gives, whether the file is rewritten, and
// what the rewritten file then holds.
struct LadderCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file
  const char* error;                   // expected error, or nullptr
  // How many entries the load must yield; 0 ends the test before the first entry is read.
  size_t entries;
  // The rewrite flag load_and_repair must report; when true the file on disk is expected to be
  // replaced by the canonical encoding.
  bool rewrite;
  std::optional<std::string> refresh;  // refresh token of the first entry
  // Whether the first entry still has an access token; entries salvaged from a broken file come
  // back without one.
  bool access_kept;
  // Kept: the expiry from kEntry survives; Filled: an expiry one hour in the past was supplied;
  // Null: the entry has no expiry.
  enum { Kept, Filled, Null } expiry;
};
// Test names carry the case name, not a byte dump of the struct.
void PrintTo(const LadderCase& c, std::ostream* os) { *os << c.name; }

class RepairLadder : public ::testing::TestWithParam<LadderCase> {};

// Each case writes its content under a cfg folder that does not yet exist (nothing for nullopt),
// loads it once, and then checks the outcome against the case.
TEST_P(RepairLadder, LoadsRepairsAndRewrites) {
  const auto& c = GetParam();
  TempDir tmp;
  const auto path = tmp / "cfg" / "token.json";
  if (c.content) write_file(path, *c.content);
  auto loaded = load_and_repair(path);
  if (c.error) {
    ASSERT_FALSE(loaded.ok());
    // rfind(prefix, 0) == 0 is a starts-with test, so a case can fix only the start of a message
    // whose tail is OS text, as invalid_utf8 does.
    EXPECT_EQ(loaded.error().rfind(c.error, 0), 0u) << loaded.error();
    if (c.content) {
      EXPECT_EQ(read_file(path), *c.content) << "a failed load must not touch the file";
    }
    return;
  }
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->rewrite, c.rewrite);
  ASSERT_EQ(loaded->entries.size(), c.entries);
  // A missing file yields an empty list, and the load must not create it.
  if (!c.content) {
    EXPECT_FALSE(fs::exists(path));
  }
  // Without a reported rewrite the bytes must be exactly those written, so accepted but
  // non-canonical input such as the pair form or the spaced empty list stays untouched.
  if (c.content && !c.rewrite) {
    EXPECT_EQ(read_file(path), *c.content);
  }
  if (c.entries == 0) return;
  const auto& first = loaded->entries[0];
  EXPECT_EQ(first.token.refresh_token, c.refresh);
  EXPECT_EQ(first.token.access_token.has_value(), c.access_kept);
  switch (c.expiry) {
    // 1742047629 s plus 500000000 ns at offset 0 is the instant encoded in kEntry and in the
    // pair_form case.
    case LadderCase::Kept: EXPECT_EQ(first.token.expires_at, (ExpiresAt{1742047629, 500000000, 0})); break;
    case LadderCase::Filled: EXPECT_TRUE(near_past_hour(first.token.expires_at)); break;
    case LadderCase::Null: EXPECT_FALSE(first.token.expires_at.has_value()); break;
  }
  if (c.rewrite) {
    // What was written reads back strictly, as the same list.
    EXPECT_EQ(read_file(path), *encode_token_entries(loaded->entries));
    auto again = load_token_entries(path);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->rewrite);
    EXPECT_EQ(again->entries, loaded->entries);
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

// Cut off inside the second entry: the ladder expects just the first entry, keeping its refresh
// token, losing its access token and getting a filled expiry.
const std::string kTruncated =
    R"([{"scopes":["s"],"token":{"access_token":"acc-1","refresh_token":"ref-1","expires_at":null}},{"scopes":["t"],"tok)";

// Salvage cases show the refresh token is taken from raw text. escaped_quote yields ab followed by
// a backslash, stopping at the escaped quote. spaced_colon accepts whitespace, including a line
// break, before the value. An empty refresh token counts as none, duplicate keys force a salvage,
// and invalid UTF-8 fails as a read error instead of being repaired.
INSTANTIATE_TEST_SUITE_P(
    Files, RepairLadder,
    ::testing::Values(
        LadderCase{"missing", std::nullopt, nullptr, 0, false, {}, false, LadderCase::Null},
        LadderCase{"empty_list", "[]", nullptr, 0, false, {}, false, LadderCase::Null},
        LadderCase{"empty_list_spaces", " [ ]\r\n\t ", nullptr, 0, false, {}, false, LadderCase::Null},
        LadderCase{"zero_bytes", "", "token.json is unreadable and holds no refresh token", 0, false, {}, false,
                   LadderCase::Null},
        LadderCase{"valid", "[" + kEntry + "]\n", nullptr, 1, false, "ref-1", true, LadderCase::Kept},
        LadderCase{"pair_form",
                   R"([[["s"],{"access_token":"acc-1","refresh_token":"ref-1","expires_at":[2025,74,14,7,9,500000000,0,0,0]}]])",
                   nullptr, 1, false, "ref-1", true, LadderCase::Kept},
        LadderCase{"trailing_junk", "[" + kEntry + "]}}garbage", nullptr, 1, true, "ref-1", true, LadderCase::Kept},
        LadderCase{"trailing_nul_bytes", "[" + kEntry + "]" + std::string(4096, '\0'), nullptr, 1, true, "ref-1",
                   true, LadderCase::Kept},
        LadderCase{"nul_then_junk", "[" + kEntry + "]\n" + std::string(3, '\0') + "}{x", nullptr, 1, true, "ref-1",
                   true, LadderCase::Kept},
        LadderCase{"cut_in_second_entry", kTruncated, nullptr, 1, true, "ref-1", false, LadderCase::Filled},
        LadderCase{"escaped_quote", R"([{"token":{"refresh_token":"ab\"cd")", nullptr, 1, true, "ab\\", false,
                   LadderCase::Filled},
        LadderCase{"spaced_colon", "{\"refresh_token\" \xE2\x80\x83:\n \"r-2\"", nullptr, 1, true, "r-2", false,
                   LadderCase::Filled},
        LadderCase{"empty_refresh", R"([{"token":{"refresh_token":""]}])",
                   "token.json is unreadable and holds no refresh token", 0, false, {}, false, LadderCase::Null},
        LadderCase{"refresh_no_expiry", R"([{"scopes":["s"],"token":{"access_token":"a","refresh_token":"ref-1"}}])",
                   nullptr, 1, true, "ref-1", true, LadderCase::Filled},
        LadderCase{"neither", R"([{"scopes":["s"],"token":{"access_token":"a","expires_at":null,"extra":1}}])", nullptr,
                   1, false, std::nullopt, true, LadderCase::Null},
        LadderCase{"expiry_as_text",
                   R"([{"scopes":["s"],"token":{"access_token":"a","refresh_token":"ref-1","expires_at":"2025-03-15T14:07:09Z"}}])",
                   nullptr, 1, true, "ref-1", false, LadderCase::Filled},
        LadderCase{"duplicate_scopes",
                   R"([{"scopes":["s"],"scopes":["t"],"token":{"access_token":"a","refresh_token":"ref-1"}}])", nullptr,
                   1, true, "ref-1", false, LadderCase::Filled},
        LadderCase{"missing_token_key", R"([{"scopes":["s"]}])", "token.json is unreadable and holds no refresh token",
                   0, false, {}, false, LadderCase::Null},
        LadderCase{"invalid_utf8", std::string("[\"\xff\"]"), "Could not read token file: ", 0, false, {}, false,
                   LadderCase::Null}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder at the token path cannot be read as a file, so the strict loader returns the fixed
// prefix followed by the OS error text.
TEST(TokenFile, UnreadablePathIsAReadError) {
  TempDir tmp;
  fs::create_directories(tmp / "token.json");
  auto loaded = load_token_entries(tmp / "token.json");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Could not read token file: Is a directory (os error 21)");
}

TEST(ExpiresAtForm, NineIntegersReadAndWrittenBack) {
  // 15 March 2025 14:07:09.5 UTC, and the same instant written at -06:00.
  auto utc = expires_at_from_json(Json::parse("[2025,74,14,7,9,500000000,0,0,0]"));
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ(utc->unix_seconds, 1742047629);
  // Hour 8 at offset -6 is the same instant as hour 14 in UTC, and writing keeps the offset it was
  // read with instead of converting to UTC.
  auto local = expires_at_from_json(Json::parse("[2025,74,8,7,9,500000000,-6,0,0]"));
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->unix_seconds, utc->unix_seconds);
  EXPECT_EQ(expires_at_to_json(*local).dump(), "[2025,74,8,7,9,500000000,-6,0,0]");
  // Across a year end: 1 Jan 00:30 at +01:00 is 31 Dec 23:30 UTC of the leap year before.
  auto ny = expires_at_from_json(Json::parse("[2025,1,0,30,0,0,1,0,0]"));
  ASSERT_TRUE(ny.ok());
  // Zeroing offset_seconds makes the writer render the same instant in UTC, so the day rolls back
  // to day 366 of 2024.
  ExpiresAt as_utc = *ny;
  as_utc.offset_seconds = 0;
  EXPECT_EQ(expires_at_to_json(as_utc).dump(), "[2024,366,23,30,0,0,0,0,0]");
}

TEST(ExpiresAtForm, RefusesMalformedArrays) {
  // Refused: eight or ten elements, a fractional second, day 366 of a non-leap year, day 0, hour
  // 24, minute 60, a billion nanoseconds, an offset mixing signs, offset hours of 26, a string
  // year, and an object instead of an array.
  for (const char* bad : {"[2025,74,14,7,9,0,0,0]", "[2025,74,14,7,9,0,0,0,0,0]", "[2025,74,14,7,9.0,0,0,0,0]",
                          "[2025,366,14,7,9,0,0,0,0]", "[2025,0,14,7,9,0,0,0,0]", "[2025,74,24,7,9,0,0,0,0]",
                          "[2025,74,14,60,9,0,0,0,0]", "[2025,74,14,7,9,1000000000,0,0,0]",
                          "[2025,74,14,7,9,0,-6,30,0]", "[2025,74,14,7,9,0,26,0,0]", "[\"2025\",74,14,7,9,0,0,0,0]",
                          "{\"year\":2025}"}) {
    EXPECT_FALSE(expires_at_from_json(Json::parse(bad)).ok()) << bad;
  }
  // The top of each range is still accepted: day 366 of leap year 2024, 23:59:59 and 999999999 ns.
  EXPECT_TRUE(expires_at_from_json(Json::parse("[2024,366,23,59,59,999999999,0,0,0]")).ok());
}

// The writer emits no whitespace, keeps scopes in the given order, escapes quotes and writes all
// four token keys even when null; an empty list is written as [].
TEST(TokenWriter, CompactFixedKeysAllFour) {
  StoredToken e;
  e.scopes = {"b", "a"};
  e.token.refresh_token = "r\"1";
  EXPECT_EQ(*encode_token_entries({e}),
            R"([{"scopes":["b","a"],"token":{"access_token":null,"refresh_token":"r\"1","expires_at":null,"id_token":null}}])");
  EXPECT_EQ(*encode_token_entries({}), "[]");
}

// write_token_file creates missing parent folders with mode 0700, writes token.json.tmp beside the
// target and renames it into place, leaving the target at 0600.
TEST(TokenWrite, FileIsPrivateAndFailuresLeaveTheOldFile) {
  TempDir tmp;
  const auto dir = tmp / "new" / "cfg";
  const auto path = dir / "token.json";
  ASSERT_TRUE(write_token_file(path, "[1]").ok());
  EXPECT_EQ(read_file(path), "[1]");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_FALSE(fs::exists(dir / "token.json.tmp"));

  // A folder where the temporary file belongs: the open fails, token.json stays.
  fs::create_directories(dir / "token.json.tmp" / "x");
  auto failed = write_token_file(path, "[2]");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Failed to open temp token file: ", 0), 0u) << failed.error();
  EXPECT_EQ(read_file(path), "[1]");
  // Removing the blocking folder lets the next step start without a leftover temporary name.
  fs::remove_all(dir / "token.json.tmp");

  // The rename cannot replace a non-empty folder: the temp file stays beside it,
  // and the next good write reuses it and leaves none behind.
  const auto blocked = dir / "blocked.json";
  // A non-empty folder at the target makes the rename fail after the temporary file is written;
  // the check below shows the temporary name is token.json.tmp even for blocked.json.
  fs::create_directories(blocked / "x");
  failed = write_token_file(blocked, "[3]");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Failed to replace token.json: ", 0), 0u) << failed.error();
  EXPECT_TRUE(fs::exists(dir / "token.json.tmp"));
  ASSERT_TRUE(write_token_file(path, "[4]").ok());
  EXPECT_EQ(read_file(path), "[4]");
  EXPECT_FALSE(fs::exists(dir / "token.json.tmp"));

  // A bare file name has no parent folder to create or to hold the temporary file, so the write is
  // refused with this fixed message.
  EXPECT_EQ(write_token_file("token.json", "[]").error(), "token.json has no parent directory");
}

// get first looks for an entry whose scopes equal the request as a set, then for the first entry
// containing all requested scopes. set replaces a matching entry in place or appends one with a
// sorted, deduplicated key, and writes the file each time.
TEST(TokenStorage, LookupByScopeKeyAndSetAppendsSortedKey) {
  TempDir tmp;
  const auto path = tmp / "token.json";
  StoredToken exact{{"b", "a"}, {"acc-ab", "ref", std::nullopt, std::nullopt}};
  StoredToken wide{{"c", "b", "a"}, {"acc-abc", "ref", std::nullopt, std::nullopt}};
  write_file(path, *encode_token_entries({wide, exact}));
  auto store = load_token_storage(path);
  ASSERT_TRUE(store.ok()) << store.error();
  AtomicTokenStorage& s = **store;
  // Exact key first even when a wider entry comes earlier; order and repeats do not matter.
  EXPECT_EQ(s.get({"a", "b", "a"})->access_token, "acc-ab");
  // A subset falls back to the first entry holding all its scopes.
  EXPECT_EQ(s.get({"c"})->access_token, "acc-abc");
  // The empty request is a subset of every entry, so it takes the first one.
  EXPECT_EQ(s.get({})->access_token, "acc-abc");
  EXPECT_FALSE(s.get({"z"}).has_value());

  // The new key z,y,z is stored as the appended entry y,z.
  ASSERT_TRUE(s.set({"z", "y", "z"}, TokenRecord{"acc-yz", "ref-yz", std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(s.set({"a", "b"}, TokenRecord{"acc-ab-2", "ref", std::nullopt, std::nullopt}).ok());
  auto reread = load_token_entries(path);
  ASSERT_TRUE(reread.ok());
  ASSERT_EQ(reread->entries.size(), 3u);
  EXPECT_EQ(reread->entries[1].scopes, (std::vector<std::string>{"b", "a"})) << "a replaced entry keeps its scopes";
  EXPECT_EQ(reread->entries[1].token.access_token, "acc-ab-2");
  EXPECT_EQ(reread->entries[2].scopes, (std::vector<std::string>{"y", "z"}));
}

// After retire, set still updates the list that get reads but writes nothing, so a file removed
// meanwhile is not created again.
TEST(TokenStorage, RetiredStoreNeverWritesAgain) {
  TempDir tmp;
  const auto path = tmp / "token.json";
  write_file(path, "[" + kEntry + "]");
  auto store = load_token_storage(path);
  ASSERT_TRUE(store.ok());
  (*store)->retire();
  fs::remove(path);
  ASSERT_TRUE((*store)->set({kScope}, TokenRecord{"late", "ref-1", std::nullopt, std::nullopt}).ok());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ((*store)->get({kScope})->access_token, "late");
}

// Loading storage runs the same repair as load_and_repair: trailing text is dropped by rewriting
// the file, and a file with no refresh token to salvage gives an error and no store.
TEST(TokenStorage, LoadRepairsTheFileOrFailsWithoutAStore) {
  TempDir tmp;
  const auto path = tmp / "token.json";
  write_file(path, "[" + kEntry + "] trailing");
  auto store = load_token_storage(path);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(read_file(path), "[" + kEntry + "]");
  write_file(path, "{}");
  EXPECT_EQ(load_token_storage(path).error(), "token.json is unreadable and holds no refresh token");
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
