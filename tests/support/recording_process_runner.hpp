/*
 * A test ProcessRunner that installs itself as the platform's process runner for as long as it
 * exists and clears that on destruction. Each run call is logged under one mutex and answered from
 * a FIFO of queued results; once the queue is empty, run answers exit code 0.
 */
#pragma once
// A process runner for tests: records every request and answers from a queue of
// canned outputs (a default success when the queue is empty).
#include <deque>
#include <mutex>
#include <vector>

#include "platform/process_runner.hpp"

namespace kestrelbay::testing {

class RecordingProcessRunner final : public platform::ProcessRunner {
 public:
  RecordingProcessRunner() { platform::set_process_runner(this); }
  ~RecordingProcessRunner() override { platform::set_process_runner(nullptr); }
  RecordingProcessRunner(const RecordingProcessRunner&) = delete;
  RecordingProcessRunner& operator=(const RecordingProcessRunner&) = delete;

  void answer(Result<platform::ProcessOutput> next) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(next));
  }
  void answer_exit(int code, std::string err = {}, std::string out = {}) {
    platform::ProcessOutput o;
    o.exit_code = code;
    o.err = std::move(err);
    o.out = std::move(out);
    answer(std::move(o));
  }

  std::vector<platform::ProcessRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The request is logged before the queue is checked, so requests() also lists calls that got the
  // default answer.
  Result<platform::ProcessOutput> run(const platform::ProcessRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // An empty queue yields exit code 0 with no output. Queued answers are used once each, in the
    // order answer() was called.
    if (answers_.empty()) {
      platform::ProcessOutput ok;
      ok.exit_code = 0;
      return ok;
    }
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::ProcessRequest> requests_;
  std::deque<Result<platform::ProcessOutput>> answers_;
};

}  // namespace kestrelbay::testing
