/*
 * Keeps the board of long jobs and multi-item batches behind one mutex. begin and begin_item put a
 * new job into running_; end moves it to the bounded ended_ list and settles its batch; observe
 * folds progress events into the matching running job. Batches are opened, taken over by a new
 * driver, closed or stopped, and begin_item checks each claim against the open batch's driver,
 * kind and next index. snapshot serialises all of it, tagged with a per-board token so job numbers
 * from an earlier run can be told apart.
 */
#include "core/jobs.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kestrelbay::core {

namespace {
// Names one program run, so a page tells this run's job numbers from an earlier one's.
std::string run_token() {
  // Eight random bytes; if RAND_bytes fails, the steady clock count fills them instead, lowest
  // byte first, so a token is still produced.
  unsigned char bytes[8] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (auto& b : bytes) b = static_cast<unsigned char>(t), t >>= 8;
  }
  char out[17];
  // Each byte becomes two lowercase hex digits. The width 3 leaves room for snprintf's NUL, which
  // the next byte's digits overwrite, so out ends as 16 digits plus one NUL.
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
  return std::string(out, 16);
}

std::string file_name(const std::string& path) {
  // Either separator counts, so "C:\\a\\b.jpg" and "/a/b.jpg" both give "b.jpg"; a path with
  // neither comes back whole.
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

JobBoard::JobBoard() : run_(run_token()) {}

Result<JobBoard::Claim> JobBoard::claim_from(const Json& batch) {
  // Only a non-negative integer passes: a missing key, a float, a string or -1 give nullopt, while
  // 5 gives 5.
  const auto count = [&](const char* key) -> std::optional<std::uint64_t> {
    auto v = batch.find(key);
    if (v == batch.end() || !v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0))
      return std::nullopt;
    return v->get<std::uint64_t>();
  };
  if (!batch.is_object()) return Err("invalid batch item: expected {id, index, driver}");
  const auto id = count("id");
  const auto index = count("index");
  const auto driver = batch.find("driver");
  if (!id || !index || driver == batch.end() || !driver->is_string())
    return Err("invalid batch item: expected {id, index, driver}");
  return Claim{*id, *index, driver->get<std::string>()};
}

std::uint64_t JobBoard::begin(std::string kind, Json request) {
  std::lock_guard g(mu_);
  Job j;
  // Plain jobs and batch items draw ids from the same counter, so ids on one board are unique
  // across both.
  j.id = next_++;
  j.kind = std::move(kind);
  j.request = std::move(request);
  j.progress = nullptr;
  running_.push_back(std::move(j));
  return running_.back().id;
}

Result<std::uint64_t> JobBoard::begin_item(std::string kind, Json request, const Claim& claim,
                                          std::string_view stopped_text) {
  std::lock_guard g(mu_);
  // Only open batches are searched. A stopped batch is recognised through stopped_, which holds
  // just the newest kEndedKept stopped ids, so an older stopped batch gets the elsewhere text.
  auto b = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& x) { return x.id == claim.batch; });
  if (b == batches_.end()) {
    if (std::find(stopped_.begin(), stopped_.end(), claim.batch) != stopped_.end()) return Err(std::string(stopped_text));
    return Err(kBatchElsewhereText);
  }
  // Each item once, in order, by the one page that carries the batch on.
  if (b->driver != claim.driver || b->kind != kind || claim.index < b->next || claim.index >= b->items ||
      b->running != 0)
    return Err(kBatchElsewhereText);
  Job j;
  j.id = next_++;
  j.kind = std::move(kind);
  // The request records its batch and index, so snapshot and the ended record show which item the
  // job was.
  request["batch"] = b->id;
  request["index"] = claim.index;
  // where the page's words for its end come from
  if (auto origin = b->spec.find("origin"); origin != b->spec.end()) request["origin"] = *origin;
  j.request = std::move(request);
  j.progress = nullptr;
  j.batch = b->id;
  // Advancing next and setting running refuses the same index, an earlier one, or any item while
  // this one runs. With items=3 and next=0, claiming 1 skips item 0 and sets next=2; a later claim
  // of 0 or 1 is then refused.
  b->next = claim.index + 1;
  b->running = j.id;
  running_.push_back(std::move(j));
  return running_.back().id;
}

std::optional<JobBoard::Job> JobBoard::end(std::uint64_t id, std::string outcome, std::string error) {
  std::lock_guard g(mu_);
  auto it = std::find_if(running_.begin(), running_.end(), [id](const Job& j) { return j.id == id; });
  // An unknown or already ended id gives nullopt, so a second end for the same job changes
  // nothing.
  if (it == running_.end()) return std::nullopt;
  Job j = std::move(*it);
  running_.erase(it);
  j.outcome = std::move(outcome);
  j.error = std::move(error);
  // the page needs only where it ended, not every file again
  j.done.clear();
  if (j.batch != 0) {
    auto b = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& x) { return x.id == j.batch; });
    // The batch is settled only if it is still open and this job is its running item; a batch
    // replaced, closed or stopped meanwhile is left alone.
    if (b != batches_.end() && b->running == j.id) {
      b->running = 0;
      // A cancelled item ends its batch, as it ends the page's loop; so does the last.
      if (j.outcome == "cancelled") {
        remember_stopped(b->id);
        batches_.erase(b);
      } else if (b->next >= b->items) {
        batches_.erase(b);
      }
    }
  }
  // A copy goes into ended_, capped at kEndedKept by dropping the oldest, and the record is also
  // returned to the caller.
  ended_.push_back(j);
  while (ended_.size() > kEndedKept) ended_.pop_front();
  return j;
}

// The caller must hold mu_; the pointer stays valid only until running_ changes.
JobBoard::Job* JobBoard::running_job(std::uint64_t id) {
  auto it = std::find_if(running_.begin(), running_.end(), [id](const Job& j) { return j.id == id; });
  return it == running_.end() ? nullptr : &*it;
}

void JobBoard::observe(std::string_view event, Json& payload) {
  // Only these three events are tracked; any other returns before taking the lock.
  const bool transfer = event == "upload-progress" || event == "upload-file-done";
  const bool import = event == "import_progress";
  if (!transfer && !import) return;
  std::lock_guard g(mu_);
  auto apply = [&](Job& j) {
    // A finished file adds its base name to done, up to kDoneKept names; any other tracked event
    // replaces progress with the whole payload.
    if (event == "upload-file-done") {
      auto p = payload.find("local_path");
      if (p != payload.end() && p->is_string() && j.done.size() < kDoneKept)
        j.done.push_back(file_name(p->get<std::string>()));
    } else {
      j.progress = payload;
    }
  };
  // An event that names its job belongs to that job, running or not.
  if (auto named = payload.find("job"); named != payload.end() && named->is_number_integer()) {
    Job* j = running_job(named->get<std::uint64_t>());
    // The named job counts only while running and when its kind fits: import_progress only for
    // imports, upload events only for non-imports, upload-file-done only for uploads. Otherwise
    // the event is dropped.
    if (!j || import != (j->kind == "import")) return;
    if (event == "upload-file-done" && j->kind != "upload") return;
    // The payload itself gains the batch id, so the page that receives this event sees its batch.
    if (j->batch != 0) payload["batch"] = j->batch;
    apply(*j);
    return;
  }
  // Without a name: uploads and downloads report through the same events, and
  // only the newest of them runs on the connection.
  for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
    if (import != (it->kind == "import")) continue;
    if (event == "upload-file-done" && it->kind != "upload") continue;
    apply(*it);
    return;
  }
}

std::uint64_t JobBoard::open_batch(std::string kind, Json spec, std::string driver) {
  std::lock_guard g(mu_);
  // one transfer at a time on the connection: a newer batch ends the others
  batches_.clear();
  Batch b;
  b.id = next_batch_++;
  b.kind = std::move(kind);
  auto items = spec.find("items");
  // A spec without an items array counts as zero items, so every claim on it fails the index >=
  // items check.
  b.items = items != spec.end() && items->is_array() ? items->size() : 0;
  b.spec = std::move(spec);
  b.driver = std::move(driver);
  batches_.push_back(std::move(b));
  return batches_.back().id;
}

Result<Json> JobBoard::take_batch(std::uint64_t id, std::string driver) {
  std::lock_guard g(mu_);
  auto b = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& x) { return x.id == id; });
  if (b == batches_.end()) return Err(kBatchElsewhereText);
  // Takeover only rewrites driver: claims from the previous page are refused from now on, while
  // next and running are kept so the new page resumes where the batch stands.
  b->driver = std::move(driver);
  return batch_json(*b);
}

void JobBoard::close_batch(std::uint64_t id, const std::string& driver) {
  std::lock_guard g(mu_);
  auto b = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& x) { return x.id == id; });
  // Only the current driver closes it; a page that lost the batch to a takeover closes nothing.
  if (b != batches_.end() && b->driver == driver) batches_.erase(b);
}

void JobBoard::stop_batches() {
  std::lock_guard g(mu_);
  // Remembering the ids lets begin_item answer late claims with the caller's stopped text rather
  // than the elsewhere text.
  for (const auto& b : batches_) remember_stopped(b.id);
  batches_.clear();
}

void JobBoard::remember_stopped(std::uint64_t id) {
  stopped_.push_back(id);
  while (stopped_.size() > kEndedKept) stopped_.pop_front();
}

Json JobBoard::batch_json(const Batch& b) const {
  // The spec's own fields come first and are then overwritten by id, kind, next and running, so
  // spec keys of those names cannot hide them.
  Json o = b.spec.is_object() ? b.spec : Json::object();
  o["id"] = b.id;
  o["kind"] = b.kind;
  if (!o.contains("items") || !o["items"].is_array()) o["items"] = Json::array();
  o["next"] = b.next;
  o["running"] = b.running == 0 ? Json(nullptr) : Json(b.running);
  return o;
}

Json JobBoard::to_json(const Job& j) {
  Json o = Json::object();
  o["id"] = j.id;
  o["kind"] = j.kind;
  o["request"] = j.request;
  o["progress"] = j.progress;
  o["done"] = j.done;
  // outcome and error appear only once a job has ended; a running job's outcome is empty.
  if (!j.outcome.empty()) {
    o["outcome"] = j.outcome;
    o["error"] = j.error;
  }
  return o;
}

Json JobBoard::snapshot() const {
  // All three lists are read under one lock, so they describe the same moment.
  std::lock_guard g(mu_);
  Json out = Json::object();
  out["run"] = run_;
  out["running"] = Json::array();
  for (const auto& j : running_) out["running"].push_back(to_json(j));
  out["ended"] = Json::array();
  for (const auto& j : ended_) out["ended"].push_back(to_json(j));
  out["batches"] = Json::array();
  for (const auto& b : batches_) out["batches"].push_back(batch_json(b));
  return out;
}

}  // namespace kestrelbay::core
