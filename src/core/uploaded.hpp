#pragma once
// Every file an upload finished in this program run, numbered in the order the
// pages hear of them ("upload-file-done" carries its number as "seq"): a page
// that loads while no page listened, or after one died with files it had not
// yet reported, reads what it has not handled yet and reports it.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace kestrelbay::core {

inline constexpr const char* kUploadFileDoneEvent = "upload-file-done";

class UploadedFiles {
 public:
  // An "upload-file-done" on its way to the pages: numbered and kept; gives
  // back the payload the pages get (the event's own with "seq"). Any other
  // event gives nothing.
  std::optional<Json> observe(std::string_view event, const Json& payload);
  // The kept files numbered above `after`, oldest first.
  Json after(std::uint64_t after) const;

  // The newest this many are kept.
  static constexpr std::size_t kKept = 20000;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::deque<Json> kept_;
};

}  // namespace kestrelbay::core
