/*
 * Answers a stream request from a local file. open_video checks the asked path, resolves links
 * with realpath, requires a served extension both before and after resolving, then opens and
 * fstats the target and accepts only a regular file. stream_video then weighs the conditional
 * headers against the file's whole-second mtime, applies Range only when If-Range allows it, and
 * builds an Answer. The Answer's FileSpan shares ownership of the open FileHandle, so the caller
 * can read the bytes later with read_at after this function returns. No entity tags are issued, so
 * a tag condition matches only "*".
 */
#include "video_server/stream_video.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/os_error.hpp"

namespace kestrelbay::video_server {
namespace {

// What open_video hands to stream_video. Size and mtime come from one fstat on the same descriptor
// whose bytes are sent, so the headers describe exactly that file.
struct OpenVideo {
  std::shared_ptr<FileHandle> file;
  std::string content_type;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};

// Casts through unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// extension() keeps the leading dot, so the size test refuses a name with no extension or only a
// trailing dot. Example: "/v/clip.MKV" gives ".MKV", then "MKV", which video_content_type lowers
// before matching.
std::string_view type_of_path(const std::string& path) {
  auto ext = std::filesystem::path(path).extension().string();
  if (ext.size() < 2) return {};
  return video_content_type(std::string_view(ext).substr(1));
}

// Serves only a regular file that is named as a video both as asked for and
// after every link is resolved, so a link named x.mp4 cannot expose another file.
std::optional<OpenVideo> open_video(const std::string& path) {
  // Relative paths and embedded NULs are refused before any file-system call. A NUL would cut the
  // C string handed to realpath and open, which would then name a different file.
  if (path.empty() || path.find('\0') != std::string::npos || !std::filesystem::path(path).is_absolute())
    return std::nullopt;
  if (type_of_path(path).empty()) return std::nullopt;

  // With a null buffer, realpath allocates the result, which is freed just below. It fails for a
  // missing file or a broken link, and that ends in the 404 answer.
  char* resolved_c = ::realpath(path.c_str(), nullptr);
  if (!resolved_c) return std::nullopt;
  std::string resolved(resolved_c);
  std::free(resolved_c);
  // This second check is made on the real target, so a link with a video name that points at a
  // non-video file is refused here.
  auto type = type_of_path(resolved);
  if (type.empty()) return std::nullopt;

  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // The descriptor is wrapped before fstat, so every later return closes it through FileHandle's
  // destructor.
  auto file = std::make_shared<FileHandle>(fd);
  struct stat st {};
  // Directories, FIFOs and devices are refused only after opening. O_NOFOLLOW also makes open fail
  // if the final name was replaced by a link after realpath ran.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Only whole seconds are kept because HTTP dates carry no finer resolution. That lets If-Range
  // compare the dates for equality.
  return OpenVideo{std::move(file), std::string(type), static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

// Returns an empty view for an absent field, so an empty value and a missing field look alike
// here. Callers use has() wherever presence itself matters, as for If-Match.
std::string_view header(const Request& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return {};
  auto v = it->value();
  return std::string_view(v.data(), v.size());
}

bool has(const Request& req, http::field f) { return req.find(f) != req.end(); }

// No entity tags are issued, so only "*" can match a tag list.
bool tag_list_has_star(std::string_view list) {
  // Splits the list on commas and trims spaces and tabs from each item. Example: `W/"a", *` yields
  // `W/"a"` and then "*", so the result is true. An empty list yields one empty item and the
  // result is false.
  std::size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    auto item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*") return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// Every file answer carries these two headers, including 304, 412 and 416, so a client can
// revalidate its copy or ask for a different range.
void file_headers(ResponseHead& head, const OpenVideo& v) {
  head.set(http::field::last_modified, format_http_date(v.mtime));
  head.set(http::field::accept_ranges, "bytes");
}

}  // namespace

// A negative descriptor is skipped, so a handle made from a failed open needs no close.
FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Retries only when a signal interrupts pread; any other errno becomes error text. A short count,
// or 0 at end of file, is returned as is. pread leaves the descriptor's file position alone, so
// the spans that share one handle do not disturb each other.
Result<std::size_t> FileHandle::read_at(std::uint64_t offset, char* buf, std::size_t len) const {
  for (;;) {
    auto n = ::pread(fd_, buf, len, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Err(os_error_text(errno));
  }
}

// Content-Length is set from the text here, so a caller that later adds headers to the answer
// keeps a consistent length.
Answer text_answer(http::status status, std::string text) {
  Answer a;
  a.head.result(status);
  a.head.set(http::field::content_type, "text/plain; charset=utf-8");
  a.head.content_length(text.size());
  a.text = std::move(text);
  return a;
}

std::string_view video_content_type(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
      {"mp4", "video/mp4"},
      {"m4v", "video/x-m4v"},
      {"mov", "video/quicktime"},
      {"avi", "video/x-msvideo"},
      {"mkv", "video/x-matroska"},
      {"webm", "video/webm"},
      {"ogg", "audio/ogg"},
  }};
  // The extension is lowered once and then searched linearly over the seven pairs. Example: "WebM"
  // becomes "webm" and matches.
  auto ext = lower(extension);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return {};
}

Answer stream_video(const VideoQuery& query, const Request& req) {
  // Every refusal from open_video gets the same 404: bad path, unserved type, missing file or not
  // a regular file. The answer does not reveal which check failed.
  auto video = open_video(query.path);
  if (!video) return text_answer(http::status::not_found, "Not Found");
  // HEAD runs the same checks and builds the same headers as GET. Range is not read for it, and
  // its body is dropped at the end.
  const bool head_only = req.method() == http::verb::head;

  // Preconditions in the order HTTP gives them: If-Match, else If-Unmodified-Since;
  // then If-None-Match, else If-Modified-Since.
  auto precondition_failed = [&] {
    Answer a = text_answer(http::status::precondition_failed, "Precondition Failed");
    file_headers(a.head, *video);
    return a;
  };
  auto not_modified = [&] {
    Answer a;
    a.head.result(http::status::not_modified);
    file_headers(a.head, *video);
    return a;
  };
  // Since no tags are issued, If-Match fails unless it lists "*". If-Unmodified-Since is read only
  // when If-Match is absent, and an unparsable date is ignored.
  if (has(req, http::field::if_match)) {
    if (!tag_list_has_star(header(req, http::field::if_match))) return precondition_failed();
  } else if (auto since = parse_http_date(header(req, http::field::if_unmodified_since))) {
    // Example: mtime 1000 with an If-Unmodified-Since of 999 means the file changed after that
    // date, so the answer is 412.
    if (video->mtime > *since) return precondition_failed();
  }
  if (has(req, http::field::if_none_match)) {
    if (tag_list_has_star(header(req, http::field::if_none_match))) return not_modified();
  } else if (auto since = parse_http_date(header(req, http::field::if_modified_since))) {
    // An mtime not later than the given date gives a 304 with no body. Example: mtime 1000 against
    // 1000 is not modified.
    if (video->mtime <= *since) return not_modified();
  }

  ByteRange range;
  if (!head_only && has(req, http::field::range)) {
    bool range_applies = true;
    if (has(req, http::field::if_range)) {
      // Only a date equal to Last-Modified keeps the range; a tag never matches.
      auto date = parse_http_date(header(req, http::field::if_range));
      // A missing or unparsable If-Range date, or any entity tag in it, turns the request into a
      // full 200 answer.
      range_applies = date && *date == video->mtime;
    }
    // The file size goes to parse_byte_range so it can judge the requested range against the
    // file's length.
    if (range_applies) range = parse_byte_range(header(req, http::field::range), video->size);
  }

  Answer a;
  switch (range.kind) {
    case ByteRange::Kind::Multipart:
    case ByteRange::Kind::Unsatisfiable:
      a = text_answer(http::status::range_not_satisfiable, range.kind == ByteRange::Kind::Multipart
                                                               ? "Cannot serve multipart range requests"
                                                               : "Range Not Satisfiable");
      a.head.set(http::field::content_range, "bytes */" + std::to_string(video->size));
      file_headers(a.head, *video);
      return a;
    case ByteRange::Kind::Satisfiable: {
      // range.last is inclusive: first 0 and last 99 give 100 bytes.
      std::uint64_t len = range.last - range.first + 1;
      a.head.result(http::status::partial_content);
      a.head.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                 std::to_string(range.last) + "/" +
                                                 std::to_string(video->size));
      a.head.content_length(len);
      a.file = FileSpan{video->file, range.first, len};
      break;
    }
    case ByteRange::Kind::Ignore:
      a.head.result(http::status::ok);
      a.head.content_length(video->size);
      a.file = FileSpan{video->file, 0, video->size};
      break;
  }
  a.head.set(http::field::content_type, video->content_type);
  file_headers(a.head, *video);
  // a.file is always set on this path, because the 416 cases returned earlier. An empty span is
  // dropped as well, so a zero-byte file is answered with headers only, and Content-Length keeps
  // the value set above.
  if (head_only || a.file->length == 0) a.file.reset();
  return a;
}

}  // namespace kestrelbay::video_server
