#pragma once
// Runs a child program with an argument vector (never a shell), reads its stdout
// and stderr together so neither pipe can fill and stall it, and always reaps it:
// on exit, on the time limit, on cancel and on too much output.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace kestrelbay::platform {

struct ProcessRequest {
  std::filesystem::path program;             // absolute path, no PATH search
  std::vector<std::string> args;             // argv[1..]
  std::chrono::milliseconds timeout{60000};  // then SIGKILL and reap
  std::size_t output_limit = std::size_t{64} << 20;  // per stream; past it the child is killed
  std::string stdin_data;                    // written then closed; empty: /dev/null
  const std::atomic<bool>* cancel = nullptr; // polled while waiting; set: SIGKILL and reap
};

struct ProcessOutput {
  int exit_code = -1;   // when it exited normally
  int term_signal = 0;  // when a signal ended it
  bool timed_out = false;
  bool cancelled = false;
  bool output_overflow = false;
  std::string out;
  std::string err;

  // Exited normally with status 0 and was not stopped by us.
  bool succeeded() const {
    return exit_code == 0 && term_signal == 0 && !timed_out && !cancelled && !output_overflow;
  }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Fails only when the child could not be started; the text names why.
  virtual Result<ProcessOutput> run(const ProcessRequest& request) = 0;
};

// The system runner unless a test swapped it.
ProcessRunner& process_runner();
// For tests: nullptr restores the system runner. The runner must outlive its use.
void set_process_runner(ProcessRunner* runner);

}  // namespace kestrelbay::platform
