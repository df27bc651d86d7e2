#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fd.hpp"
#include "common/os_error.hpp"

extern char** environ;

namespace kestrelbay::platform {
namespace {

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

class SystemRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const ProcessRequest& request) override;
};

Result<ProcessOutput> SystemRunner::run(const ProcessRequest& request) {
  if (!request.program.is_absolute())
    return Err("Program path must be absolute: " + request.program.string());

  UniqueFd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
    return Err("Failed to create pipes: " + last_os_error());
  const bool feed = !request.stdin_data.empty();
  if (feed) {
    if (!make_pipe(in_r, in_w)) return Err("Failed to create pipes: " + last_os_error());
  } else {
    in_r.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in_r.get() < 0) return Err("Failed to open /dev/null: " + last_os_error());
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);

  // The child starts with default signal handling even though we ignore SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> storage;
  storage.reserve(request.args.size() + 1);
  storage.push_back(request.program.string());
  for (const auto& a : request.args) storage.push_back(a);
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, storage[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err("Failed to start " + request.program.string() + ": " + os_error_text(rc));

  // Only the child keeps these ends.
  out_w.reset();
  err_w.reset();
  in_r.reset();

  ProcessOutput result;
  std::size_t fed = 0;
  if (feed) ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  bool killed = false;
  std::chrono::steady_clock::time_point killed_at;
  auto kill_child = [&] {
    if (!killed) {
      ::kill(pid, SIGKILL);
      killed_at = std::chrono::steady_clock::now();
    }
    killed = true;
  };

  char buf[65536];
  while (out_r.get() >= 0 || err_r.get() >= 0) {
    if (!killed) {
      if (request.cancel && request.cancel->load()) {
        result.cancelled = true;
        kill_child();
      } else if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        kill_child();
      }
    }
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_r.get() >= 0) { out_i = n; fds[n++] = {out_r.get(), POLLIN, 0}; }
    if (err_r.get() >= 0) { err_i = n; fds[n++] = {err_r.get(), POLLIN, 0}; }
    if (in_w.get() >= 0) { in_i = n; fds[n++] = {in_w.get(), POLLOUT, 0}; }
    // Short slices so cancel and the deadline are seen promptly.
    const int ready = ::poll(fds, static_cast<nfds_t>(n), 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      kill_child();
      break;
    }
    auto drain = [&](int idx, UniqueFd& fd, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        if (sink.size() + static_cast<std::size_t>(got) > request.output_limit) {
          result.output_overflow = true;
          kill_child();
          sink.append(buf, request.output_limit - sink.size());
        } else {
          sink.append(buf, static_cast<std::size_t>(got));
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(out_i, out_r, result.out);
    drain(err_i, err_r, result.err);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(in_w.get(), request.stdin_data.data() + fed,
                                  request.stdin_data.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || fed == request.stdin_data.size())
        in_w.reset();
    }
    // A killed child may have left a grandchild holding the pipes; don't wait on it.
    if (killed && (ready == 0 || std::chrono::steady_clock::now() - killed_at > std::chrono::seconds(1)))
      break;
  }
  in_w.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

SystemRunner& system_runner() {
  static SystemRunner runner;
  return runner;
}

std::atomic<ProcessRunner*> g_override{nullptr};

}  // namespace

ProcessRunner& process_runner() {
  ProcessRunner* r = g_override.load();
  return r ? *r : system_runner();
}

void set_process_runner(ProcessRunner* runner) { g_override.store(runner); }

}  // namespace kestrelbay::platform
