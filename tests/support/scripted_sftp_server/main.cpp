// An SFTP version 3 server on standard input and output, over the real files
// it is given, that tells the lies its script names: no real server tells them,
// so the client's answer to each is tested here. A test sshd runs it as the
// session of the scripted test user (see sshd_test_server.hpp).
//
// KB_SFTP_SCRIPT holds words separated by commas:
//   limit-write=N, limit-read=N  name these lengths in limits@openssh.com
//   strict-write                 refuse a write longer than the named length
//   drop-writes                  answer ok to every write and store nothing
//   refuse-writes                refuse every write (a full disk, to OpenSSH's server)
//   refuse-close                 refuse the close of a file opened for writing
//   size-plus-one                give every size one byte more than the file's
//   no-size                      give attributes without a size
//   refuse-from=N                refuse every write that reaches past byte N
//   unlink-refused               remove a file that had a write refused when it is
//                                closed (a server that keeps nothing of a failed upload)
//   free-bytes=PATH              a full disk: PATH holds how many bytes it still takes;
//                                a write stores what fits and answers ok when that is
//                                any (a short write as done, as ProFTPD's mod_sftp
//                                does), refuses when nothing fits; the number goes
//                                down by what is stored. No file there: no limit
//   lie-only=SUFFIX              the lies about writes, closes and sizes are told only
//                                of files whose path ends in SUFFIX
// KB_SFTP_STATS names a folder where each process keeps, in a file named by its
// id, what it was sent: "writes N", "write_bytes N", "reads N", "most_out N"
// (the most requests it held unanswered at once). Requests are answered once
// the client has paused sending, so most_out is the client's window in requests.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Script {
  std::uint64_t limit_write = 0, limit_read = 0;
  bool strict_write = false, drop_writes = false, refuse_writes = false, refuse_close = false;
  bool size_plus_one = false, no_size = false;
  std::optional<std::uint64_t> refuse_from;
  bool unlink_refused = false;
  std::string free_bytes, lie_only;
  bool lies_about(std::string_view path) const {
    return lie_only.empty() ||
           (path.size() >= lie_only.size() && path.substr(path.size() - lie_only.size()) == lie_only);
  }
};

Script read_script() {
  Script s;
  const char* env = std::getenv("KB_SFTP_SCRIPT");
  std::stringstream in(env ? env : "");
  for (std::string word; std::getline(in, word, ',');) {
    auto value = [&] { return std::strtoull(word.c_str() + word.find('=') + 1, nullptr, 10); };
    if (word.rfind("limit-write=", 0) == 0) s.limit_write = value();
    else if (word.rfind("limit-read=", 0) == 0) s.limit_read = value();
    else if (word == "strict-write") s.strict_write = true;
    else if (word == "drop-writes") s.drop_writes = true;
    else if (word == "refuse-writes") s.refuse_writes = true;
    else if (word == "refuse-close") s.refuse_close = true;
    else if (word == "size-plus-one") s.size_plus_one = true;
    else if (word == "no-size") s.no_size = true;
    else if (word.rfind("refuse-from=", 0) == 0) s.refuse_from = value();
    else if (word == "unlink-refused") s.unlink_refused = true;
    else if (word.rfind("free-bytes=", 0) == 0) s.free_bytes = word.substr(word.find('=') + 1);
    else if (word.rfind("lie-only=", 0) == 0) s.lie_only = word.substr(word.find('=') + 1);
  }
  return s;
}

struct Stats {
  std::uint64_t writes = 0, write_bytes = 0, reads = 0, most_out = 0;
};

void save_stats(const Stats& st) {
  const char* dir = std::getenv("KB_SFTP_STATS");
  if (!dir) return;
  std::string path = std::string(dir) + "/" + std::to_string(::getpid());
  std::string text = "writes " + std::to_string(st.writes) + "\nwrite_bytes " + std::to_string(st.write_bytes) +
                     "\nreads " + std::to_string(st.reads) + "\nmost_out " + std::to_string(st.most_out) + "\n";
  int fd = ::open((path + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (ok) ::rename((path + ".tmp").c_str(), path.c_str());
}

class In {
 public:
  explicit In(std::string_view b) : b_(b) {}
  bool u8(std::uint8_t& v) {
    if (b_.size() < 1) return false;
    v = static_cast<std::uint8_t>(b_[0]);
    b_.remove_prefix(1);
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (b_.size() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(b_[i]);
    b_.remove_prefix(4);
    return true;
  }
  bool u64(std::uint64_t& v) {
    std::uint32_t hi = 0, lo = 0;
    if (!u32(hi) || !u32(lo)) return false;
    v = (std::uint64_t{hi} << 32) | lo;
    return true;
  }
  bool str(std::string_view& v) {
    std::uint32_t n = 0;
    if (!u32(n) || b_.size() < n) return false;
    v = b_.substr(0, n);
    b_.remove_prefix(n);
    return true;
  }
  // The size in an attribute block, if it carries one.
  bool attrs(std::optional<std::uint64_t>& size) {
    std::uint32_t flags = 0;
    if (!u32(flags)) return false;
    if (flags & 0x1) {
      std::uint64_t v = 0;
      if (!u64(v)) return false;
      size = v;
    }
    return true;  // the rest is not needed
  }

 private:
  std::string_view b_;
};

class Out {
 public:
  Out& u8(std::uint8_t v) {
    s_ += static_cast<char>(v);
    return *this;
  }
  Out& u32(std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s_ += static_cast<char>(v >> (8 * i));
    return *this;
  }
  Out& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
  Out& str(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    s_ += v;
    return *this;
  }
  std::string packet() const {
    Out o;
    o.u32(static_cast<std::uint32_t>(s_.size()));
    return o.s_ + s_;
  }

 private:
  std::string s_;
};

enum : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kUnsupported = 8
};

struct Handle {
  int fd;
  bool writing;
  std::string path;
  bool lies = false;     // the script's lies are told of this file
  bool refused = false;  // a write to it was refused
};

// The bytes the full disk of `path` still takes; nothing: no limit.
std::optional<std::uint64_t> free_bytes(const std::string& path) {
  if (path.empty()) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[32] = {};
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return std::strtoull(buf, nullptr, 10);
}

void set_free_bytes(const std::string& path, std::uint64_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  const std::string text = std::to_string(n) + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

class Server {
 public:
  explicit Server(Script s) : s_(s) {}

  // One request; its answer is appended to `out`.
  void take(std::string_view body, std::string& out) {
    In in(body);
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    if (!in.u8(type)) return;
    if (type == 1) {  // INIT
      Out v;
      v.u8(2).u32(3);
      if (s_.limit_read || s_.limit_write) v.str("limits@openssh.com").str("1");
      out += v.packet();
      return;
    }
    if (!in.u32(id)) return;
    switch (type) {
      case 3: return open(in, id, out);
      case 4: return close(in, id, out);
      case 5: return read(in, id, out);
      case 6: return write(in, id, out);
      case 7:
      case 17: return stat_path(in, id, out);
      case 8: return fstat(in, id, out);
      case 10: return fsetstat(in, id, out);
      case 14: return mkdir(in, id, out);
      case 200: return extended(in, id, out);
      default: return status(id, kUnsupported, out);
    }
  }

  Stats stats;

 private:
  static void status(std::uint32_t id, std::uint32_t code, std::string& out) {
    out += Out().u8(101).u32(id).u32(code).str(code == kOk ? "" : "scripted").str("").packet();
  }
  void attrs(std::uint32_t id, const struct stat& st, std::string& out, bool lies) const {
    Out a;
    a.u8(105).u32(id);
    if (s_.no_size && lies) {
      a.u32(0x4).u32(st.st_mode);
    } else {
      a.u32(0x1 | 0x4)
          .u64(static_cast<std::uint64_t>(st.st_size) + (s_.size_plus_one && lies ? 1 : 0))
          .u32(st.st_mode);
    }
    out += a.packet();
  }
  Handle* handle(In& in) {
    std::string_view h;
    if (!in.str(h)) return nullptr;
    auto it = handles_.find(std::string(h));
    return it == handles_.end() ? nullptr : &it->second;
  }

  void open(In& in, std::uint32_t id, std::string& out) {
    std::string_view path;
    std::uint32_t pflags = 0;
    if (!in.str(path) || !in.u32(pflags)) return status(id, kBadMessage, out);
    int flags = (pflags & 0x3) == 0x3 ? O_RDWR : (pflags & 0x2) ? O_WRONLY : O_RDONLY;
    if (pflags & 0x8) flags |= O_CREAT;
    if (pflags & 0x10) flags |= O_TRUNC;
    int fd = ::open(std::string(path).c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
      return status(id, errno == ENOENT ? kNoSuchFile : errno == EACCES ? kPermissionDenied : kFailure, out);
    std::string h = "h" + std::to_string(next_handle_++);
    handles_[h] = {fd, (pflags & 0x2) != 0, std::string(path), s_.lies_about(path)};
    out += Out().u8(102).u32(id).str(h).packet();
  }
  void close(In& in, std::uint32_t id, std::string& out) {
    std::string_view h;
    if (!in.str(h)) return status(id, kBadMessage, out);
    auto it = handles_.find(std::string(h));
    if (it == handles_.end()) return status(id, kFailure, out);
    const bool refuse = it->second.writing && s_.refuse_close && it->second.lies;
    ::close(it->second.fd);
    if (it->second.refused && s_.unlink_refused) ::unlink(it->second.path.c_str());
    handles_.erase(it);
    status(id, refuse ? kFailure : kOk, out);
  }
  void read(In& in, std::uint32_t id, std::string& out) {
    Handle* h = handle(in);
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
    if (!h || !in.u64(offset) || !in.u32(len)) return status(id, kFailure, out);
    ++stats.reads;
    std::string data(std::min<std::uint32_t>(len, 256 * 1024), '\0');
    ssize_t n = ::pread(h->fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) return status(id, kFailure, out);
    if (n == 0) return status(id, kEof, out);
    data.resize(static_cast<std::size_t>(n));
    out += Out().u8(103).u32(id).str(data).packet();
  }
  void write(In& in, std::uint32_t id, std::string& out) {
    Handle* h = handle(in);
    std::uint64_t offset = 0;
    std::string_view data;
    if (!h || !in.u64(offset) || !in.str(data)) return status(id, kFailure, out);
    ++stats.writes;
    stats.write_bytes += data.size();
    const bool lies = h->lies;
    if (lies && (s_.refuse_writes || (s_.strict_write && s_.limit_write && data.size() > s_.limit_write) ||
                 (s_.refuse_from && offset + data.size() > *s_.refuse_from))) {
      h->refused = true;
      return status(id, kFailure, out);
    }
    if (lies && s_.drop_writes) return status(id, kOk, out);
    const auto room = lies ? free_bytes(s_.free_bytes) : std::nullopt;
    if (room && *room == 0) {
      h->refused = true;
      return status(id, kFailure, out);
    }
    if (room && *room < data.size()) data = data.substr(0, static_cast<std::size_t>(*room));
    ssize_t n = ::pwrite(h->fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (room && n > 0) set_free_bytes(s_.free_bytes, *room - static_cast<std::uint64_t>(n));
    status(id, n == static_cast<ssize_t>(data.size()) ? kOk : kFailure, out);
  }
  void stat_path(In& in, std::uint32_t id, std::string& out) {
    std::string_view path;
    struct stat st {};
    if (!in.str(path)) return status(id, kBadMessage, out);
    if (::stat(std::string(path).c_str(), &st) != 0) return status(id, kNoSuchFile, out);
    attrs(id, st, out, s_.lies_about(path));
  }
  void fstat(In& in, std::uint32_t id, std::string& out) {
    Handle* h = handle(in);
    struct stat st {};
    if (!h || ::fstat(h->fd, &st) != 0) return status(id, kFailure, out);
    attrs(id, st, out, h->lies);
  }
  void fsetstat(In& in, std::uint32_t id, std::string& out) {
    Handle* h = handle(in);
    std::optional<std::uint64_t> size;
    if (!h || !in.attrs(size)) return status(id, kFailure, out);
    if (size && ::ftruncate(h->fd, static_cast<off_t>(*size)) != 0) return status(id, kFailure, out);
    status(id, kOk, out);
  }
  void mkdir(In& in, std::uint32_t id, std::string& out) {
    std::string_view path;
    if (!in.str(path)) return status(id, kBadMessage, out);
    status(id, ::mkdir(std::string(path).c_str(), 0755) == 0 ? kOk : kFailure, out);
  }
  void extended(In& in, std::uint32_t id, std::string& out) {
    std::string_view name;
    if (!in.str(name) || name != "limits@openssh.com") return status(id, kUnsupported, out);
    out += Out().u8(201).u32(id).u64(256 * 1024).u64(s_.limit_read).u64(s_.limit_write).u64(0).packet();
  }

  Script s_;
  std::map<std::string, Handle> handles_;
  std::uint64_t next_handle_ = 1;
};

bool write_all(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(1, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  Server server(read_script());
  std::string in;
  std::vector<std::string> held;  // whole requests not yet answered
  char buf[65536];
  for (;;) {
    // Take what the client sends until it pauses, then answer all of it.
    pollfd p{0, POLLIN, 0};
    int ready = ::poll(&p, 1, held.empty() ? -1 : 20);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      std::size_t at = 0;
      while (in.size() - at >= 4) {
        std::uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len = (len << 8) | static_cast<std::uint8_t>(in[at + i]);
        if (len > 512 * 1024) return 1;
        if (in.size() - at < 4 + std::size_t{len}) break;
        held.push_back(in.substr(at + 4, len));
        at += 4 + std::size_t{len};
      }
      in.erase(0, at);
      continue;
    }
    if (held.size() > server.stats.most_out) server.stats.most_out = held.size();
    std::string out;
    for (const auto& body : held) server.take(body, out);
    held.clear();
    save_stats(server.stats);
    if (!write_all(out)) break;
  }
  save_stats(server.stats);
  return 0;
}
