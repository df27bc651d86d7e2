#pragma once
// Remote files this program began writing and has not yet closed whole. Kept on
// disk in the data folder, so a restart, a killed program or another name for
// the same server does not turn a partial or holed file into one that "resume"
// or "skip" takes for whole.
//
// The file is a journal: one line per change, appended with a single write()
// and no flush (what reached the page cache survives a killed program), read
// and compacted when first used and whenever it has grown long.
//
// Other copies of the program may use the same record. Every look and every
// change takes a lock file beside it and reopens the record by name, so each
// copy reads what the others added and writes to the record as it is now,
// never to one another copy has replaced. A copy that keeps the lock (stopped,
// or stuck on a stalled disk) holds up no transfer: a change that cannot take
// the lock stays in memory and is written at the next look or change that can.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <algorithm>
#include <tuple>

#include "common/fd.hpp"


namespace kestrelbay::upload {

// A remote file by the server's identity (not the name typed), the user and the path.
struct UnfinishedKey {
  std::string server;
  std::string user;
  std::string path;
  bool operator<(const UnfinishedKey& o) const {
    return std::tie(server, user, path) < std::tie(o.server, o.user, o.path);
  }
  bool operator==(const UnfinishedKey& o) const = default;
};

struct UnfinishedFile {
  // Where the bytes known to be a whole beginning of the source end:
  // acknowledged in order, or what the file was cut back to.
  std::optional<std::uint64_t> whole_up_to;
  // How many bytes the writer may have had out unanswered past the last one
  // acknowledged: without a known end, a file of R bytes is whole up to R - window.
  std::uint64_t window = 0;
  bool operator==(const UnfinishedFile& o) const = default;

  // The part of a remote file of `remote_size` bytes that is a whole beginning of its source.
  std::uint64_t whole_of(std::uint64_t remote_size) const {
    if (whole_up_to) return std::min(*whole_up_to, remote_size);
    return remote_size > window ? remote_size - window : 0;
  }
};

class UnfinishedUploads {
 public:
  UnfinishedUploads() = default;
  UnfinishedUploads(const UnfinishedUploads&) = delete;
  UnfinishedUploads& operator=(const UnfinishedUploads&) = delete;
  // The record file; until then (or when the folder cannot be used) the record
  // lives in memory only. Set once: later calls change nothing.
  void use_file(const std::filesystem::path& file);
  // Where what the user should know about the record itself goes (the upload
  // log); without one it is printed only.
  void set_notice_sink(std::function<void(const std::string&)> sink);
  // Asked while waiting for another copy's lock: the wait ends when it answers true.
  void set_stop(std::function<bool()> stop);

  // Whether a look or change waits (briefly) for another copy's lock. Those
  // made while bytes are in flight never do.
  enum class Wait { Bounded, None };

  std::optional<UnfinishedFile> find(const UnfinishedKey& key, Wait wait = Wait::Bounded);
  // Recorded or updated; written before the file's first write.
  void put(const UnfinishedKey& key, const UnfinishedFile& file, Wait wait = Wait::Bounded);
  // The file was closed whole.
  void remove(const UnfinishedKey& key);
  // Writes the changes kept in memory for want of the lock, if it can be taken at once.
  void flush();

  // The journal's name in a data folder.
  static constexpr const char* kFileName = "unfinished-uploads";

 private:
  // The lock, taken, with the record read up to date and the changes kept in
  // memory written; nothing when it lives in memory only or the lock is kept.
  std::optional<UniqueFd> open_locked(Wait wait);
  void change(const UnfinishedKey& key, const std::optional<UnfinishedFile>& file, Wait wait);
  void apply_unwritten_locked();
  bool refresh_locked(bool locked);
  bool set_aside_locked(const std::string& why);
  void write_locked(const std::string& line);
  void compact_locked();
  void notice_locked(const std::string& text);
  void warn_locked(const std::string& what);

  std::mutex mu_;
  std::map<UnfinishedKey, UnfinishedFile> files_;
  std::optional<std::filesystem::path> file_;
  std::function<void(const std::string&)> sink_;
  std::function<bool()> stop_;
  bool dir_ready_ = false;
  bool compacted_ = false;  // rewritten once in this run, at first use
  // The record file as last read, open for appending: which file, and up to
  // where its whole lines are in files_. Held open, so that no file made later
  // can have its inode and pass for it.
  UniqueFd record_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> seen_;  // device, inode
  std::uint64_t read_to_ = 0;
  std::uint64_t size_ = 0;
  // The next change rewrites the file: it is missing, has no header, or ends in half a line.
  bool rewrite_ = false;
  bool warned_ = false;
  // Changes made while another copy kept the lock, not yet in the file (none: removed).
  std::map<UnfinishedKey, std::optional<UnfinishedFile>> unwritten_;
  // A wait for the lock ran out: until it is taken again, nothing waits for it.
  bool lock_kept_ = false;
};

}  // namespace kestrelbay::upload
