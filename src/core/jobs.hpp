#pragma once
// The long jobs a page started (an upload, a download, a card import), kept by
// the back end: a page that loads again while one runs asks for them, and every
// page hears how each ended, as the command's own answer may have gone to a
// page that is gone.
//
// A batch of several items (the Upload tab's selection) is kept too: its items
// in order, which of them have started, and the one page that carries it on.
// A page that loads while one is open takes it over and starts the rest itself;
// the board starts an item only for that page, each item once, and none after
// a Stop.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::core {

inline constexpr const char* kJobEndedEvent = "job-ended";
// The answer to an item a page may no longer start: another page carries the
// batch on, or it has ended.
inline constexpr const char* kBatchElsewhereText = "This batch is carried on by another page";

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
    std::uint64_t batch = 0;  // the batch it is an item of, 0 for none
  };

  // An item of a batch, asked for by the page that carries the batch on.
  struct Claim {
    std::uint64_t batch = 0;
    std::uint64_t index = 0;
    std::string driver;
  };

  // The `batch` argument of an item's command: {id, index, driver}.
  static Result<Claim> claim_from(const Json& batch);

  JobBoard();

  std::uint64_t begin(std::string kind, Json request);
  // An item of a batch: begun only for the batch's driver, only once, and not
  // after a Stop. Refused with `stopped_text` after a Stop, else with
  // kBatchElsewhereText.
  Result<std::uint64_t> begin_item(std::string kind, Json request, const Claim& claim, std::string_view stopped_text);
  // The end of a job; gives back the ended job's record.
  std::optional<Job> end(std::uint64_t id, std::string outcome, std::string error);
  // An event on its way to the page: progress of the running job it belongs
  // to. An event that names its job (`job`) counts for that job only and is
  // given its batch (`batch`); one without counts for the newest of its kind.
  void observe(std::string_view event, Json& payload);
  // {run, running: [...], ended: [...], batches: [...]}, oldest first.
  Json snapshot() const;

  // A batch opens: its kind, what the page gave (`origin`, `items`) and the
  // page that carries it on. Any other open batch ends: a newer transfer
  // takes the connection.
  std::uint64_t open_batch(std::string kind, Json spec, std::string driver);
  // A page that loaded takes an open batch over; gives back its record.
  Result<Json> take_batch(std::uint64_t id, std::string driver);
  // Its driver is done with it.
  void close_batch(std::uint64_t id, const std::string& driver);
  // A Stop: no item of an open batch starts any more.
  void stop_batches();

  static Json to_json(const Job& j);

  // Bounds of what is kept: the newest ended jobs, the names of finished files.
  static constexpr std::size_t kEndedKept = 8;
  static constexpr std::size_t kDoneKept = 20000;

 private:
  struct Batch {
    std::uint64_t id = 0;
    std::string kind;
    Json spec;
    std::size_t items = 0;
    std::string driver;
    std::uint64_t next = 0;  // items before this one have started
    std::uint64_t running = 0;  // the item's job, 0 for none
  };
  Json batch_json(const Batch& b) const;
  Job* running_job(std::uint64_t id);
  void remember_stopped(std::uint64_t id);

  mutable std::mutex mu_;
  std::string run_;
  std::uint64_t next_ = 1;
  std::uint64_t next_batch_ = 1;
  std::vector<Job> running_;
  std::deque<Job> ended_;
  std::vector<Batch> batches_;  // open ones
  std::deque<std::uint64_t> stopped_;  // the newest batches a Stop ended
};

}  // namespace kestrelbay::core
