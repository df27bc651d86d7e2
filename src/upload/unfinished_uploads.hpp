#pragma once
// Remote files this program began writing and has not yet closed whole. Kept on
// disk in the data folder, so a restart, a killed program or another name for
// the same server does not turn a partial or holed file into one that "resume"
// or "skip" takes for whole.
//
// The file is a journal: one line per change, appended with a single write()
// and no flush (what reached the page cache survives a killed program), read
// and compacted when first used and whenever it has grown long.
#include <cstdint>
#include <filesystem>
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

  std::optional<UnfinishedFile> find(const UnfinishedKey& key);
  // Recorded or updated; written before the file's first write.
  void put(const UnfinishedKey& key, const UnfinishedFile& file);
  // The file was closed whole.
  void remove(const UnfinishedKey& key);

  // The journal's name in a data folder.
  static constexpr const char* kFileName = "unfinished-uploads";

 private:
  void load_locked();
  void append_locked(const std::string& line);
  void compact_locked();
  void warn_locked(const std::string& what);

  std::mutex mu_;
  std::map<UnfinishedKey, UnfinishedFile> files_;
  std::optional<std::filesystem::path> file_;
  bool loaded_ = false;
  UniqueFd fd_;  // the journal, open for appending
  std::uint64_t journal_bytes_ = 0;
  bool needs_compaction_ = false;  // a short write may have left half a line
  bool warned_ = false;
};

}  // namespace kestrelbay::upload
