#include "sorter/card_import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string_view>

#include "common/fd.hpp"
#include "common/import_names.hpp"
#include "common/leftovers.hpp"
#include "common/log.hpp"
#include "common/no_replace.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "sorter/asset_item.hpp"
#include "sorter/file_ops.hpp"
#include "sorter/card_import_compare.hpp"
#include "sorter/card_import_lane.hpp"
#include "sorter/card_import_settler.hpp"
#include "sorter/card_import_shared.hpp"
#include "sorter/card_import_sweep.hpp"

namespace kestrelbay::sorter {

std::atomic<bool> CANCEL_IMPORT{false};

void cancel_import() { CANCEL_IMPORT.store(true, std::memory_order_relaxed); }

void to_json(Json& j, const ProgressPayload& p) {
  j = Json::object();
  j["current_file"] = p.current_file;
  j["bytes_copied"] = p.bytes_copied;
  j["total_bytes"] = p.total_bytes;
  j["bytes_per_second"] = p.bytes_per_second;
}

namespace importing {
namespace {

bool cancelled() { return CANCEL_IMPORT.load(std::memory_order_relaxed); }

// How many times a card file waits for another import's or move's reservation
// of its name to be filled (open_settled: a few seconds at most each), before
// it takes a numbered name beside it.
constexpr int kReservationWaits = 3;


enum class Kind { File, Folder, Link, Other };

Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

// The kind of a folder entry without following it; d_type when the file
// system gives one, else one lstat.
bool entry_kind(DIR* dir, const dirent* e, Kind& kind, struct stat* st_out) {
  switch (e->d_type) {
    case DT_REG: kind = Kind::File; break;
    case DT_DIR: kind = Kind::Folder; break;
    case DT_LNK: kind = Kind::Link; break;
    case DT_UNKNOWN: {
      struct stat st{};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      kind = kind_of(st.st_mode);
      if (st_out) *st_out = st;
      return true;
    }
    default: kind = Kind::Other; break;
  }
  return true;
}


// Walks a source folder as the copy will: regular files count, sub-folders are
// entered, links and special files are left out. `folders` gets every
// sub-folder's path relative to the root.
std::uint64_t walk_size(const fs::path& dir, const fs::path& rel, std::vector<fs::path>* folders) {
  int err = 0;
  DirPtr d = open_dir_nofollow(dir, err);
  if (!d) return 0;
  std::uint64_t total = 0;
  while (dirent* e = ::readdir(d.get())) {
    if (is_dot_or_dotdot(e->d_name)) continue;
    Kind kind{};
    struct stat st{};
    st.st_size = -1;
    if (!entry_kind(d.get(), e, kind, &st)) continue;
    if (kind == Kind::Folder) {
      if (folders) folders->push_back(rel / e->d_name);
      total += walk_size(dir / e->d_name, rel / e->d_name, folders);
    } else if (kind == Kind::File) {
      if (st.st_size < 0 && ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

struct ObjectId {
  dev_t dev;
  ino_t ino;
  bool operator<(const ObjectId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// True when `target` (which need not exist yet) would lie inside, or be, one
// of the folders in `roots`. Compares device and inode along the real path of
// its deepest existing ancestor, so links and bind mounts cannot hide it.
bool lies_inside(const fs::path& target, const std::set<ObjectId>& roots, std::set<std::string>& checked) {
  fs::path p = target;
  struct stat st{};
  while (::lstat(p.c_str(), &st) != 0) {
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
  if (!checked.insert(p.native()).second) return false;
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return false;
  fs::path real(buf);
  fs::path prefix;
  for (const auto& part : real) {
    prefix /= part;
    if (::stat(prefix.c_str(), &st) == 0 && roots.count(ObjectId{st.st_dev, st.st_ino})) return true;
  }
  return false;
}

// The chunk buffers are aligned to pages (to huge pages where the system gives
// them): reads into a buffer a few bytes off a page boundary run markedly slower.
struct FreeBuffer {
  void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeBuffer>;
Buffer zeroed_buffer(std::size_t size) {
  void* p = nullptr;
  if (::posix_memalign(&p, 2u << 20, size) != 0) throw std::bad_alloc();
  std::memset(p, 0, size);
  return Buffer(static_cast<char*>(p));
}

// Made on first use: most imports copy in the kernel and never need one.
char* chunk_buffer(Buffer& b) {
  if (!b) b = zeroed_buffer(kImportChunk);
  return b.get();
}


Result<void> close_copy(UniqueFd& out, const struct stat& st, const std::string& temp, const fs::path& final_path);

class Import {
 public:
  Import(std::uint64_t total, const ProgressSink& sink)
      : total_(total), sink_(sink), start_(Clock::now()) {
    // Straight from the system: a pool of random bytes would be shared by a
    // forked process, and with it the names of the temporary files.
    unsigned char b[6];
    if (::getrandom(b, sizeof b, 0) == static_cast<ssize_t>(sizeof b)) {
      static constexpr char kHex[] = "0123456789abcdef";
      for (unsigned char c : b) id_ += {kHex[c >> 4], kHex[c & 15]};
    } else {
      std::string id = new_item_id();
      id_ = id.substr(0, 8) + id.substr(9, 4);
    }
  }

  ~Import() {
    // Whatever was never put in place goes; nothing partial stays behind.
    for (const auto& job : lane_.drain())
      if (!job.error) ::unlink(joined(job.dir(), job.temp_name).c_str());
    for (const auto& p : pending_) ::unlink(joined(p.dir(), p.temp_name).c_str());
  }

  Result<void> copy_with_progress(const fs::path& src, const fs::path& dest_dir, bool follow_link);
  Result<void> copy_dir_recursive_with_progress(const fs::path& src, const fs::path& dest);
  // Once per folder the import writes in, before it writes there.
  void sweep(const fs::path& dir);

  // Waits for the files on the copy lane; the first failure among them.
  Result<void> finish_copies();
  // Flushes the completed files and renames them into place.
  Result<void> settle();
  // `writing`: the final path of a file still being copied, whose part so far the flush covers.
  Result<void> hand_over(const fs::path& writing = {});

 private:
  enum class Target { Copy, Skip };
  enum class Compared { Same, Different, Changed };
  Result<Target> choose_target(const fs::path& dir, const std::string& name, const fs::path& src, int in,
                               const struct stat& opened, const std::string& shown, std::string& chosen);
  Result<Compared> same_bytes(const fs::path& src, int in, const fs::path& other, std::uint64_t size,
                              const std::string& shown);
  // `lane`: copied on the copy lane, which moves no counter and hands over nothing.
  Result<void> copy_bytes(int in, int out, dev_t out_dev, const fs::path& src, const fs::path& dest,
                          const std::string& shown, const struct stat& opened, bool lane = false);
  Result<void> copy_small(SmallCopy& job);
  // Takes what the lane finished into the batch; `all`: waits for every file on it.
  Result<void> collect(bool all);
  Result<void> add_pending(std::string temp_name, std::string final_name, std::uint64_t size,
                           std::shared_ptr<FolderLock> lock);
  Result<std::shared_ptr<FolderLock>> lock_for(const fs::path& dir, const fs::path& shown_path);
  // The part of the file in hand's size that one pass over it moves the counter through.
  struct Span {
    std::uint64_t from, to;
  };
  void advance(const Span& span, std::uint64_t pos, std::uint64_t size, const std::string& shown);
  void reach(std::uint64_t pos, const std::string& shown);
  void progress(const std::string& shown);

  std::uint64_t total_;
  const ProgressSink& sink_;
  Clock::time_point start_;
  std::uint64_t copied_ = 0;
  Buffer buffer_;
  Buffer other_buffer_;  // the destination's side of a comparison
  std::string id_;
  std::uint64_t serial_ = 0;
  std::shared_ptr<FolderLock> lock_;  // of the folder the last file went to
  const FolderLock* last_pending_lock_ = nullptr;
  std::size_t pending_locks_ = 0;
  std::set<std::string> swept_;
  // Per folder, the names it held when the import came to it (false) and the
  // ones this import chose there (true): a card file's name not among them
  // needs no look at the folder. One that came since is found when the file is
  // named, which never replaces a file.
  std::unordered_map<std::string, Names> present_;
  // Marks a chosen final name as this import's.
  void reserve(const fs::path& dir, const std::string& name);
  // Bytes of the file in hand already counted: comparisons and the copy after
  // them share its size, so the counter never passes the total.
  std::uint64_t counted_ = 0;
  std::vector<Pending> pending_;
  std::uint64_t unflushed_bytes_ = 0;  // written since the last hand-over
  std::uint64_t batch_bytes_ = kBatchBytes;  // what makes a batch now
  std::set<dev_t> devices_written_;     // since the last hand-over
  std::unordered_set<std::string> reserved_;  // final paths chosen in folders it could not list
  Settler settler_;
  SideReader side_reader_;
  // Which in-kernel copy works for a pair of devices; learnt on the first file.
  // The lane uses it only while the import's own thread copies nothing.
  enum class Method { CopyRange, SendFile, ReadWrite };
  std::map<std::pair<dev_t, dev_t>, Method> methods_;
  Buffer lane_buffer_;  // the lane's own, for plain reads and writes
  std::optional<std::string> lane_error_;
  // Last: it is stopped before anything it uses goes.
  CopyLane lane_{[this](SmallCopy& job) { return copy_small(job); }};
};

void Import::progress(const std::string& shown) {
  if (!sink_) return;
  ProgressPayload p;
  p.current_file = shown;
  p.bytes_copied = copied_;
  p.total_bytes = total_;
  double secs = std::chrono::duration<double>(Clock::now() - start_).count();
  p.bytes_per_second = secs > 0 ? static_cast<double>(copied_) / secs : 0.0;
  sink_(p);
}

void Import::reach(std::uint64_t pos, const std::string& shown) {
  if (pos <= counted_) return;
  copied_ += pos - counted_;
  counted_ = pos;
  progress(shown);
}

// `pos` of `size` bytes done in a pass that covers `span` of the counter.
void Import::advance(const Span& span, std::uint64_t pos, std::uint64_t size, const std::string& shown) {
  if (size == 0) return;
  auto part = static_cast<unsigned __int128>(span.to - span.from) * std::min(pos, size) / size;
  reach(span.from + static_cast<std::uint64_t>(part), shown);
}


// Whether `other` holds exactly the `size` bytes of the source. A file that
// cannot be read counts as different: another copy under a free name loses
// nothing, a skip might. The bytes are read through a descriptor, so an equal
// answer holds only if the name still leads to that same, unchanged file.
Result<Import::Compared> Import::same_bytes(const fs::path& src, int in, const fs::path& other,
                                            std::uint64_t size, const std::string& shown) {
  UniqueFd fd(::open(other.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Compared::Different;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
    return Compared::Different;
  chunk_buffer(buffer_);
  chunk_buffer(other_buffer_);
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // A difference leaves the copy still to do: the comparison moves the counter
  // through half of what is left of the file, the copy or the skip the rest.
  const Span span{counted_, counted_ + (size - counted_) / 2};
  // Handing pieces to the other thread costs more than it saves for small files.
  const bool parallel = size >= kParallelCompare;
  const std::size_t step = parallel ? kParallelComparePiece : kComparePiece;
  for (std::uint64_t off = 0; off < size;) {
    if (cancelled()) return Err(kCancelled);
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kImportChunk, size - off));
    if (parallel) side_reader_.start(fd.get(), other_buffer_.get(), want, static_cast<off_t>(off), step);
    for (std::size_t at = 0; at < want; at += step) {
      const std::size_t piece = std::min(step, want - at);
      const auto pos = static_cast<off_t>(off + at);
      ssize_t a = pread_full(in, buffer_.get() + at, piece, pos);
      if (a < 0) {
        auto text = could_not("read", src, last_os_error());
        if (parallel) side_reader_.finish();
        return Err(text);
      }
      ssize_t b = 0;
      if (parallel) {
        ssize_t in_hand = side_reader_.wait_for(at + piece);
        b = in_hand < 0 ? -1 : std::min<ssize_t>(in_hand - static_cast<ssize_t>(at), static_cast<ssize_t>(piece));
      } else {
        b = pread_full(fd.get(), other_buffer_.get() + at, piece, pos);
      }
      if (a != static_cast<ssize_t>(piece) || b != a ||
          std::memcmp(buffer_.get() + at, other_buffer_.get() + at, piece) != 0) {
        if (parallel) side_reader_.finish();
        return Compared::Different;
      }
    }
    if (parallel) side_reader_.finish();
    off += want;
    advance(span, off, size, shown);
  }
  struct stat now{};
  if (::lstat(other.c_str(), &now) != 0 || !same_object(st, now)) return Compared::Changed;
  return Compared::Same;
}


Result<Import::Target> Import::choose_target(const fs::path& dir, const std::string& name, const fs::path& src,
                                             int in, const struct stat& opened, const std::string& shown,
                                             std::string& chosen) {
  const auto known = present_.find(dir.native());
  Names* names = known == present_.end() ? nullptr : &known->second;
  for (int n = 0;; ++n) {
    if (n == INT_MAX) return Err(could_not("write", dir / name, os_error_text(EEXIST)));
    std::string candidate = n == 0 ? name : numbered(name, n);
    if (names) {
      auto held = names->find(candidate);
      if (held == names->end()) {
        chosen = std::move(candidate);
        return Target::Copy;
      }
      if (held->second) continue;
    }
    const std::string full = joined(dir.native(), candidate);
    if (!names && reserved_.count(full)) continue;
    // A name that changed during its comparison is looked at again; one that
    // keeps changing is left to whatever writes it. A wait for a reservation
    // is no look: the name is looked at again after it.
    for (int look = 0, waits = 0; look < 3; ++look) {
      struct stat st{};
      if (::lstat(full.c_str(), &st) != 0) {
        if (errno != ENOENT) return Err(could_not("read", full, last_os_error()));
        chosen = candidate;
        return Target::Copy;
      }
      // Perhaps another import's or a move's reservation of the name, about to
      // hold its file, or one a killed one left, which this file takes over
      // when it is named. Its owner may die while this one waits: every look
      // asks again. An empty file nobody notes is waited for once (an empty
      // file's reservation is not noted), then counts as the user's.
      if (S_ISREG(st.st_mode) && st.st_size == 0 && opened.st_size > 0) {
        const Reserver reserver = reserver_of(dir.native(), candidate);
        if (reserver == Reserver::Dead) {
          chosen = std::move(candidate);
          return Target::Copy;
        }
        if (waits < kReservationWaits && (waits == 0 || reserver == Reserver::Running)) {
          UniqueFd settled(open_settled(AT_FDCWD, full.c_str()));
          ++waits;
          --look;
          continue;
        }
      }
      // The same card imported again: the file is already there. Two cameras
      // can write files of one name, size and time, so only equal bytes count.
      if (!S_ISREG(st.st_mode) || st.st_size != opened.st_size || !times_match(st.st_mtim, opened.st_mtim)) break;
      auto same = same_bytes(src, in, full, static_cast<std::uint64_t>(opened.st_size), shown);
      if (!same) return Err(same.error());
      if (*same == Compared::Same) {
        // Equal to what the card held only if the card's file stayed as it was opened.
        struct stat now{};
        if (::fstat(in, &now) != 0) return Err(could_not("read", src, last_os_error()));
        if (!same_object(opened, now))
          return Err(path_to_utf8(src) + " changed while it was compared with " + path_to_utf8(full));
        chosen = candidate;
        return Target::Skip;
      }
      if (*same == Compared::Different) break;
    }
  }
}

// Copies the bytes the source held when it was opened. A file that ends
// early, goes on past that size, or is no longer the file it was at the open
// (written to, even with its old time put back, or replaced) changed under the
// copy and fails: what reaches its name is the whole file.
Result<void> Import::copy_bytes(int in, int out, dev_t out_dev, const fs::path& src, const fs::path& dest,
                                const std::string& shown, const struct stat& opened, bool lane) {
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  auto key = std::make_pair(opened.st_dev, out_dev);
  auto it = methods_.find(key);
  Method method = it == methods_.end() ? Method::CopyRange : it->second;
  bool learnt = it != methods_.end();
  const Span span{lane ? 0 : counted_, size};
  // A file of more than one chunk is written out chunk by chunk on a flusher
  // thread, through a descriptor of its own that outlives this copy's.
  std::shared_ptr<UniqueFd> write_out;
  if (size > kImportChunk && !lane) {
    write_out = std::make_shared<UniqueFd>(::fcntl(out, F_DUPFD_CLOEXEC, 0));
    if (!write_out->ok()) write_out.reset();
  }
  // The last chunk asks for one byte more than is left: a file that goes on
  // past its size shows it there, with no read of its end of its own.
  std::uint64_t done = 0;
  while (true) {
    if (cancelled()) return Err(kCancelled);
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kImportChunk, size - done + 1));
    ssize_t n = -1;
    if (method == Method::CopyRange) {
      n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0 && !learnt && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        method = Method::SendFile;
        continue;
      }
      // Some file systems answer 0 instead of refusing; the plain read decides,
      // unless the call has moved bytes of this file and it is at its end.
      if (n == 0 && !(learnt && done == size)) {
        method = Method::ReadWrite;
        continue;
      }
    } else if (method == Method::SendFile) {
      n = ::sendfile(out, in, nullptr, want);
      if (n < 0 && !learnt && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        method = Method::ReadWrite;
        continue;
      }
      if (n == 0 && !(learnt && done == size)) {
        method = Method::ReadWrite;
        continue;
      }
    } else {
      char small[4096];
      char* buffer = want <= sizeof small ? small : chunk_buffer(lane ? lane_buffer_ : buffer_);
      n = ::read(in, buffer, want);
      if (n < 0 && errno != EINTR) return Err(could_not("read", src, last_os_error()));
      if (n > 0) {
        for (ssize_t w = 0; w < n;) {
          ssize_t m = ::write(out, buffer + w, static_cast<size_t>(n - w));
          if (m < 0) {
            if (errno == EINTR) continue;
            return Err(could_not("write", dest, last_os_error()));
          }
          w += m;
        }
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err("Could not copy " + path_to_utf8(src) + " to " + path_to_utf8(dest) + ": " + last_os_error());
    }
    if (!learnt && n > 0) {
      methods_[key] = method;
      learnt = true;
    }
    if (n == 0 && done == size) break;
    if (n == 0)
      return Err(path_to_utf8(src) + " changed while it was copied: it ended after " + std::to_string(done) +
                 " of its " + std::to_string(size) + " bytes");
    if (static_cast<std::uint64_t>(n) > size - done)
      return Err(path_to_utf8(src) + " changed while it was copied: it grew past its " + std::to_string(size) +
                 " bytes");
    if (write_out) settler_.write_out(write_out, done, done + static_cast<std::uint64_t>(n));
    done += static_cast<std::uint64_t>(n);
    // Short of the byte asked for beyond the size: the end of the file.
    const bool ended = done == size && static_cast<std::size_t>(n) < want;
    if (!lane) {
      unflushed_bytes_ += static_cast<std::uint64_t>(n);
      advance(span, done, size, shown);
      // A large file is flushed in parts while it is copied, as many small ones
      // are, so the disk is busy all along; the last part goes with its batch.
      if (unflushed_bytes_ >= batch_bytes_ && done < size) {
        KB_TRY(hand_over(dest));
        devices_written_.insert(out_dev);
      }
    }
    if (ended) break;
  }
  // The end of the file counts as one more chunk would, after the cancel test.
  if (cancelled()) return Err(kCancelled);
  struct stat now{};
  if (::fstat(in, &now) != 0) return Err(could_not("read", src, last_os_error()));
  if (!same_object(opened, now))
    return Err(path_to_utf8(src) + " changed while it was copied: it was written to or replaced");
  return Ok();
}

Result<void> Import::copy_with_progress(const fs::path& src, const fs::path& dest_dir, bool follow_link) {
  if (cancelled()) return Err(kCancelled);
  if (auto failed = settler_.failure()) return Err(*failed);
  // Non-blocking so that a FIFO cannot hold the import at open.
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
  if (in.get() < 0) return Err(last_os_error());
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) {
    native_log("⚠️", "Import skips " + path_to_utf8(src) + ": not a regular file or folder");
    return Ok();
  }
  std::string name = src.filename().native();
  std::string shown = utf8_lossy(name);
  std::string final_name;
  counted_ = 0;
  auto target = choose_target(dest_dir, name, src, in.get(), st, shown, final_name);
  if (!target) return Err(target.error());
  if (*target == Target::Skip) {
    reach(static_cast<std::uint64_t>(st.st_size), shown);
    return Ok();
  }

  const fs::path final_path = dest_dir / final_name;
  auto lock = lock_for(dest_dir, final_path);
  if (!lock) return Err(lock.error());
  std::string temp_name;
  UniqueFd out;
  for (int attempt = 0; attempt < 16 && out.get() < 0; ++attempt) {
    temp_name = import_part_name((*lock)->token, (*lock)->parts++);
    // The mode the user's other files get, whatever the card shows (FAT and
    // exFAT show every file executable).
    out.reset(::open(joined(dest_dir.native(), temp_name).c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0 && errno != EEXIST) return Err(could_not("write", final_path, last_os_error()));
  }
  if (out.get() < 0) return Err(could_not("write", final_path, os_error_text(EEXIST)));
  const std::string temp = joined(dest_dir.native(), temp_name);
  const dev_t dev = (*lock)->dev;

  auto fail = [&](std::string text) -> Result<void> {
    out.reset();
    ::unlink(temp.c_str());
    return Err(std::move(text));
  };
  if (auto watched = settler_.watch(dest_dir, dev); !watched)
    return fail(could_not("write", final_path, watched.error()));
  devices_written_.insert(dev);
  reserve(dest_dir, final_name);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= kImportChunk) {
    SmallCopy job;
    job.in = std::move(in);
    job.out = std::move(out);
    job.st = st;
    job.src = src;
    job.temp_name = std::move(temp_name);
    job.final_name = std::move(final_name);
    job.shown = std::move(shown);
    job.counted = counted_;
    job.lock = std::move(*lock);
    lane_.push(std::move(job));
    return collect(false);
  }
  // The lane's files first: the counter and the batch take files in order.
  if (auto r = collect(true); !r) return fail(r.error());
  if (auto r = copy_bytes(in.get(), out.get(), dev, src, final_path, shown, st); !r) return fail(r.error());
  KB_TRY(close_copy(out, st, temp, final_path));
  return add_pending(std::move(temp_name), std::move(final_name), size, std::move(*lock));
}

// The folder scan orders and groups by modification time: the card's goes along.
Result<void> close_copy(UniqueFd& out, const struct stat& st, const std::string& temp, const fs::path& final_path) {
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  int err = ::futimens(out.get(), times) == 0 ? 0 : errno;
  if (::close(out.release()) != 0 && !err) err = errno;
  if (!err) return Ok();
  ::unlink(temp.c_str());
  return Err(could_not("write", final_path, os_error_text(err)));
}

Result<void> Import::copy_small(SmallCopy& job) {
  const std::string temp = joined(job.dir(), job.temp_name);
  const fs::path final_path = joined(job.dir(), job.final_name);
  if (auto r = copy_bytes(job.in.get(), job.out.get(), job.lock->dev, job.src, final_path, job.shown, job.st, true); !r) {
    job.out.reset();
    ::unlink(temp.c_str());
    return r;
  }
  return close_copy(job.out, job.st, temp, final_path);
}

Result<void> Import::add_pending(std::string temp_name, std::string final_name, std::uint64_t size,
                                 std::shared_ptr<FolderLock> lock) {
  if (lock.get() != last_pending_lock_) {
    last_pending_lock_ = lock.get();
    ++pending_locks_;
  }
  pending_.push_back(Pending{std::move(temp_name), std::move(final_name), size, std::move(lock)});
  if (unflushed_bytes_ >= batch_bytes_ || pending_.size() >= kBatchFiles || pending_locks_ >= kBatchLocks)
    return hand_over();
  return Ok();
}

Result<void> Import::collect(bool all) {
  std::optional<std::string> handing;
  for (auto& job : lane_.take(all)) {
    // The first failure is the one that stopped the lane; the files after it were not copied.
    if (job.error) {
      if (!lane_error_) lane_error_ = std::move(job.error);
      continue;
    }
    const auto size = static_cast<std::uint64_t>(job.st.st_size);
    unflushed_bytes_ += size;
    // After a stop the counter stays where the page last saw it; the file still gets its name.
    if (size > job.counted && !cancelled()) {
      copied_ += size - job.counted;
      progress(job.shown);
    }
    // Every whole file joins the batch, also after a hand-over failed.
    auto added = add_pending(std::move(job.temp_name), std::move(job.final_name), size, std::move(job.lock));
    if (!added && !handing) handing = added.error();
  }
  if (lane_error_) return Err(*lane_error_);
  if (handing) return Err(*handing);
  return Ok();
}

Result<void> Import::finish_copies() { return collect(true); }

// The lock that covers this import's temporary files in `dir`. A new one each
// time the import comes to a folder: an earlier one may still be settling.
Result<std::shared_ptr<FolderLock>> Import::lock_for(const fs::path& dir, const fs::path& shown_path) {
  if (lock_ && lock_->dir == dir) return lock_;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string token = id_ + std::to_string(serial_++);
    fs::path path = dir / import_lock_name(token);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return Err(could_not("write", shown_path, last_os_error()));
    }
    // Held by a sweep that took the file for a dead import's and removes it.
    // Where locks cannot be had at all, no sweep can take one either.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    // A sweep may have locked and removed it between its making and our lock.
    struct stat held{}, named{};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
      continue;
    lock_ = std::make_shared<FolderLock>(dir, std::move(token), std::move(fd), held.st_dev);
    return lock_;
  }
  return Err(could_not("write", shown_path, os_error_text(EEXIST)));
}

void Import::reserve(const fs::path& dir, const std::string& name) {
  if (auto known = present_.find(dir.native()); known != present_.end()) known->second[name] = true;
  else reserved_.insert(joined(dir.native(), name));
}

void Import::sweep(const fs::path& dir) {
  if (!swept_.insert(dir.native()).second) return;
  Names names;
  bool listed = false;
  std::size_t n = remove_dead_import_files(dir, &names, &listed);
  if (listed) present_.emplace(dir.native(), std::move(names));
  if (n)
    native_log("🧹", "Import removed " + std::to_string(n) + " temporary files an interrupted import left in " +
                         path_to_utf8(dir));
}

Result<void> Import::copy_dir_recursive_with_progress(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return Err(os_error_text(ec));
  sweep(dest);
  int err = 0;
  DirPtr d = open_dir_nofollow(src, err);
  if (!d) return Err(os_error_text(err));
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) break;
    if (is_dot_or_dotdot(e->d_name)) continue;
    if (cancelled()) return Err(kCancelled);
    Kind kind{};
    if (!entry_kind(d.get(), e, kind, nullptr)) continue;
    fs::path from = src / e->d_name;
    switch (kind) {
      case Kind::Folder: KB_TRY(copy_dir_recursive_with_progress(from, dest / e->d_name)); break;
      case Kind::File: KB_TRY(copy_with_progress(from, dest, false)); break;
      case Kind::Link:
        native_log("⚠️", "Import skips the link " + path_to_utf8(from) + ": links are not followed");
        break;
      case Kind::Other:
        native_log("⚠️", "Import skips " + path_to_utf8(from) + ": not a regular file or folder");
        break;
    }
  }
  return Ok();
}

Result<void> Import::hand_over(const fs::path& writing) {
  Batch batch{std::exchange(pending_, {}), std::exchange(devices_written_, {}), writing, unflushed_bytes_,
              pending_locks_};
  unflushed_bytes_ = 0;
  pending_locks_ = 0;
  last_pending_lock_ = nullptr;
  auto handed = settler_.hand_over(std::move(batch));
  batch_bytes_ = static_cast<std::uint64_t>(std::clamp(settler_.settled_rate() * kBatchSeconds,
                                                      static_cast<double>(kBatchBytes),
                                                      static_cast<double>(kLargestBatchBytes)));
  return handed;
}

Result<void> Import::settle() {
  auto copies = finish_copies();
  auto handed = hand_over();
  auto finished = settler_.finish();
  if (!copies) return copies;
  if (!handed) return handed;
  return finished;
}

}  // namespace
}  // namespace importing

std::uint64_t get_dir_size(const fs::path& dir) { return importing::walk_size(dir, {}, nullptr); }

Result<void> copy_media(const std::vector<std::string>& sources, const std::string& destination,
                        const ProgressSink& sink) {
  using namespace importing;
  CANCEL_IMPORT.store(false, std::memory_order_relaxed);
  KB_TRY(check_path_text(destination));
  // An empty text would quietly mean the program's working folder.
  if (destination.empty()) return Err("No destination folder was given");
  for (const auto& s : sources) KB_TRY(check_path_text(s));
  fs::path dest = fs::absolute(fs::path(destination)).lexically_normal();

  // Count, and refuse whatever would copy a file onto itself or write into a
  // source folder, before anything is written.
  std::uint64_t total = 0;
  std::set<ObjectId> source_folders;
  std::vector<std::pair<fs::path, std::vector<fs::path>>> trees;
  for (const auto& s : sources) {
    fs::path src(s);
    struct stat st{};
    if (::stat(src.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::vector<fs::path> folders;
      total += walk_size(src, {}, &folders);
      source_folders.insert(ObjectId{st.st_dev, st.st_ino});
      trees.emplace_back(src, std::move(folders));
    } else {
      if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
      fs::path target = dest / src.filename();
      struct stat ts{};
      if (::stat(target.c_str(), &ts) == 0 && ts.st_dev == st.st_dev && ts.st_ino == st.st_ino)
        return Err("Cannot import " + path_to_utf8(src) + " onto itself: it already lies in " + path_to_utf8(dest));
    }
  }
  std::set<std::string> checked;
  for (const auto& [src, folders] : trees) {
    bool inside = lies_inside(dest, source_folders, checked);
    for (std::size_t i = 0; !inside && i < folders.size(); ++i)
      inside = lies_inside(dest / folders[i], source_folders, checked);
    if (inside)
      return Err("Cannot import " + path_to_utf8(src) + " into " + path_to_utf8(dest) +
                 ": the destination lies inside a source folder");
  }

  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return Err(os_error_text(ec));

  Import import(total, sink);
  import.sweep(dest);
  Result<void> outcome = Ok();
  for (const auto& s : sources) {
    if (cancelled()) {
      outcome = Err(kCancelled);
      break;
    }
    fs::path src(s);
    std::error_code dir_ec;
    outcome = fs::is_directory(src, dir_ec) ? import.copy_dir_recursive_with_progress(src, dest)
                                            : import.copy_with_progress(src, dest, true);
    if (!outcome) break;
  }
  // A failure on the copy lane came first: its file was handed over before anything after it.
  if (auto copies = import.finish_copies(); !copies) outcome = copies;
  // Files finished before a stop or a failure stay, flushed and under their names.
  auto settled = import.settle();
  if (!outcome) return outcome;
  return settled;
}

}  // namespace kestrelbay::sorter
