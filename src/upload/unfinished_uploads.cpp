#include "upload/unfinished_uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"

namespace kestrelbay::upload {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "kestrelbay unfinished uploads 1\n";
// A journal past this size is rewritten with only the files still open: a
// batch of thousands of small files adds two lines each.
constexpr std::uint64_t kCompactAt = 1u << 20;

std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> unescaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    auto tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

std::string key_fields(const UnfinishedKey& k) {
  return escaped(k.server) + "\t" + escaped(k.user) + "\t" + escaped(k.path);
}

std::string put_line(const UnfinishedKey& k, const UnfinishedFile& f) {
  return "+\t" + key_fields(k) + "\t" + (f.whole_up_to ? std::to_string(*f.whole_up_to) : std::string("-")) + "\t" +
         std::to_string(f.window) + "\n";
}

std::string remove_line(const UnfinishedKey& k) { return "-\t" + key_fields(k) + "\n"; }

// One journal line into the map; a line that does not read (the torn end of a
// killed write) is passed over.
void replay(std::string_view line, std::map<UnfinishedKey, UnfinishedFile>& files) {
  auto f = fields(line);
  if (f.size() < 4) return;
  auto server = unescaped(f[1]), user = unescaped(f[2]), path = unescaped(f[3]);
  if (!server || !user || !path) return;
  UnfinishedKey key{*server, *user, *path};
  if (f[0] == "-" && f.size() == 4) {
    files.erase(key);
  } else if (f[0] == "+" && f.size() == 6) {
    UnfinishedFile file;
    if (f[4] != "-") {
      file.whole_up_to = number(f[4]);
      if (!file.whole_up_to) return;
    }
    auto window = number(f[5]);
    if (!window) return;
    file.window = *window;
    files[key] = file;
  }
}

}  // namespace

void UnfinishedUploads::use_file(const fs::path& file) {
  std::lock_guard hold(mu_);
  if (!file_) file_ = file;
}

std::optional<UnfinishedFile> UnfinishedUploads::find(const UnfinishedKey& key) {
  std::lock_guard hold(mu_);
  load_locked();
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

void UnfinishedUploads::put(const UnfinishedKey& key, const UnfinishedFile& file) {
  std::lock_guard hold(mu_);
  load_locked();
  auto it = files_.find(key);
  if (it != files_.end() && it->second == file) return;
  files_[key] = file;
  append_locked(put_line(key, file));
}

void UnfinishedUploads::remove(const UnfinishedKey& key) {
  std::lock_guard hold(mu_);
  load_locked();
  if (files_.erase(key) == 0) return;
  append_locked(remove_line(key));
}

void UnfinishedUploads::warn_locked(const std::string& what) {
  if (warned_) return;
  warned_ = true;
  native_log("⚠️", "The record of unfinished uploads " + what + "; it is kept for this run only");
}

void UnfinishedUploads::load_locked() {
  if (loaded_ || !file_) return;
  loaded_ = true;
  std::error_code ec;
  if (fs::exists(*file_, ec)) {
    std::ifstream in(*file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) {
      warn_locked("cannot be read from " + file_->string());
      file_.reset();
      return;
    }
    const std::string all = text.str();
    std::string_view rest = all;
    if (rest.substr(0, kHeader.size()) == kHeader) {
      rest.remove_prefix(kHeader.size());
      // Only whole lines: a last one without its end is the torn end of a write.
      while (!rest.empty()) {
        auto nl = rest.find('\n');
        if (nl == std::string_view::npos) break;
        replay(rest.substr(0, nl), files_);
        rest.remove_prefix(nl + 1);
      }
    }
  }
  // Rewritten with the files still open, also the first time, so the
  // folder and the file have their modes before any line is appended.
  compact_locked();
}

void UnfinishedUploads::compact_locked() {
  if (!file_) return;
  fd_.reset();
  if (auto d = ensure_private_dir(file_->parent_path()); !d) {
    warn_locked("cannot be kept in " + file_->parent_path().string() + ": " + d.error());
    file_.reset();
    return;
  }
  std::string text(kHeader);
  for (const auto& [key, file] : files_) text += put_line(key, file);
  AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.no_follow = true;
  if (auto w = write_file_atomic(*file_, text, opts); !w) {
    warn_locked("cannot be written to " + file_->string() + ": " + w.error());
    file_.reset();
    return;
  }
  int fd = ::open(file_->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    warn_locked("cannot be opened at " + file_->string() + ": " + last_os_error());
    file_.reset();
    return;
  }
  fd_.reset(fd);
  journal_bytes_ = text.size();
  needs_compaction_ = false;
}

void UnfinishedUploads::append_locked(const std::string& line) {
  if (!file_ || !fd_.ok()) return;
  if (needs_compaction_ || journal_bytes_ + line.size() > kCompactAt) {
    // The map already holds this change.
    compact_locked();
    return;
  }
  // One write() per line: it reaches the page cache whole or not at all, and
  // survives the program being killed; no flush per file is needed for that.
  ssize_t n;
  do {
    n = ::write(fd_.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) {
    journal_bytes_ += line.size();
    return;
  }
  // Half a line may be there now: the next change rewrites the whole file.
  needs_compaction_ = true;
  if (n < 0) warn_locked("cannot be written to " + file_->string() + ": " + last_os_error());
}

}  // namespace kestrelbay::upload
