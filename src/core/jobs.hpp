#pragma once
// The long jobs a page started (an upload, a download, a card import), kept by
// the back end: a page that loads again while one runs asks for them, and every
// page hears how each ended, as the command's own answer may have gone to a
// page that is gone.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace kestrelbay::core {

inline constexpr const char* kJobEndedEvent = "job-ended";

class JobBoard {
 public:
  struct Job {
    std::uint64_t id = 0;
    std::string kind;      // "upload", "download" or "import"
    Json request;          // what it was asked to do
    Json progress;         // the last progress event's payload, null before one
    std::vector<std::string> done;  // files finished so far (uploads)
    std::string outcome;   // once ended: "done", "failed" or "cancelled"
    std::string error;
  };

  JobBoard();

  std::uint64_t begin(std::string kind, Json request);
  // The end of a job; gives back the ended job's record.
  std::optional<Job> end(std::uint64_t id, std::string outcome, std::string error);
  // An event on its way to the page: progress of the running jobs it belongs to.
  void observe(std::string_view event, const Json& payload);
  // {run, running: [...], ended: [...]}, oldest first.
  Json snapshot() const;

  static Json to_json(const Job& j);

  // Bounds of what is kept: the newest ended jobs, the names of finished files.
  static constexpr std::size_t kEndedKept = 8;
  static constexpr std::size_t kDoneKept = 20000;

 private:
  mutable std::mutex mu_;
  std::string run_;
  std::uint64_t next_ = 1;
  std::vector<Job> running_;
  std::deque<Job> ended_;
};

}  // namespace kestrelbay::core
