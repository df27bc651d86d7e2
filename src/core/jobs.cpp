#include "core/jobs.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kestrelbay::core {

namespace {
// Names one program run, so a page tells this run's job numbers from an earlier one's.
std::string run_token() {
  unsigned char bytes[8] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (auto& b : bytes) b = static_cast<unsigned char>(t), t >>= 8;
  }
  char out[17];
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
  return std::string(out, 16);
}

std::string file_name(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

JobBoard::JobBoard() : run_(run_token()) {}

std::uint64_t JobBoard::begin(std::string kind, Json request) {
  std::lock_guard g(mu_);
  Job j;
  j.id = next_++;
  j.kind = std::move(kind);
  j.request = std::move(request);
  j.progress = nullptr;
  running_.push_back(std::move(j));
  return running_.back().id;
}

std::optional<JobBoard::Job> JobBoard::end(std::uint64_t id, std::string outcome, std::string error) {
  std::lock_guard g(mu_);
  auto it = std::find_if(running_.begin(), running_.end(), [id](const Job& j) { return j.id == id; });
  if (it == running_.end()) return std::nullopt;
  Job j = std::move(*it);
  running_.erase(it);
  j.outcome = std::move(outcome);
  j.error = std::move(error);
  // the page needs only where it ended, not every file again
  j.done.clear();
  ended_.push_back(j);
  while (ended_.size() > kEndedKept) ended_.pop_front();
  return j;
}

void JobBoard::observe(std::string_view event, const Json& payload) {
  // Uploads and downloads report through the same events; only one of them
  // runs on the connection at a time, the newest.
  const bool transfer = event == "upload-progress" || event == "upload-file-done";
  const bool import = event == "import_progress";
  if (!transfer && !import) return;
  std::lock_guard g(mu_);
  for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
    if (import != (it->kind == "import")) continue;
    if (event == "upload-file-done") {
      if (it->kind != "upload") continue;
      auto p = payload.find("local_path");
      if (p != payload.end() && p->is_string() && it->done.size() < kDoneKept)
        it->done.push_back(file_name(p->get<std::string>()));
    } else {
      it->progress = payload;
    }
    return;
  }
}

Json JobBoard::to_json(const Job& j) {
  Json o = Json::object();
  o["id"] = j.id;
  o["kind"] = j.kind;
  o["request"] = j.request;
  o["progress"] = j.progress;
  o["done"] = j.done;
  if (!j.outcome.empty()) {
    o["outcome"] = j.outcome;
    o["error"] = j.error;
  }
  return o;
}

Json JobBoard::snapshot() const {
  std::lock_guard g(mu_);
  Json out = Json::object();
  out["run"] = run_;
  out["running"] = Json::array();
  for (const auto& j : running_) out["running"].push_back(to_json(j));
  out["ended"] = Json::array();
  for (const auto& j : ended_) out["ended"].push_back(to_json(j));
  return out;
}

}  // namespace kestrelbay::core
