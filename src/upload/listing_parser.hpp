#pragma once
// Reading a remote folder's listing: LIST lines (Unix long listing, with or
// without the group column, and DOS) and MLSD lines. The server's text is
// outside input: a line that fits no layout gives no entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelbay::upload {

struct RemoteEntry {
  std::string name;  // as the server sent it, not yet checked as a path component
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;  // UTC milliseconds since 1970; 0 when unknown
  bool is_link = false;
};

// One LIST line. The layout follows the first field: a Unix mode string or a DOS
// date; the name is the rest of the line after the date (a link gives only its
// own name). Nothing for other lines and for the names "", "." and "..".
// `now_secs` places a time-of-day date in its year.
std::optional<RemoteEntry> parse_list_line(std::string_view line, std::uint64_t now_secs);

// One MLSD line ("type=file;size=10;modify=20240315143000; name"). Nothing for the
// folder's own and parent entries and for unreadable lines.
std::optional<RemoteEntry> parse_mlsd_line(std::string_view line);

// Name and folder flag of one LIST line, for the tree walks.
struct FtpEntryName {
  std::string name;
  bool is_dir = false;
};
std::optional<FtpEntryName> parse_ftp_entry(std::string_view line, std::uint64_t now_secs);

// UTC milliseconds of a Unix listing date ("Mar", "15", "14:30" or "Dec", "1",
// "2021"); a time of day belongs to the year that puts it no more than a day
// ahead of `now_secs`. 0 when the fields are not a date.
std::uint64_t parse_unix_ftp_date(std::string_view month, std::string_view day, std::string_view time_or_year,
                                  std::uint64_t now_secs);
// UTC milliseconds of a DOS listing date ("03-15-24", "02:30PM"); two-digit years
// below 70 are 20xx, others 19xx, four-digit years stand as written (also first:
// "2024-03-15"). 0 when the fields are not a date.
std::uint64_t parse_dos_ftp_date(std::string_view date, std::string_view time);

// The lines of a listing answer (LF or CRLF ends a line); empty lines dropped.
std::vector<std::string_view> split_listing_lines(std::string_view text);

// True when a server's name can be used as one local path component: not empty,
// not "." or "..", no "/" or NUL. A backslash is part of a name here.
bool is_single_component(std::string_view name);

}  // namespace kestrelbay::upload
