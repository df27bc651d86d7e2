#pragma once
// Imports in child processes, for the suites that need an import killed, held
// or running beside another.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sorter/card_import.hpp"

namespace kestrelbay::testing {

// An import started in a child process, held in its progress callback until
// `resume` has a byte (for ever when it is -1); `started` gets one at its first event.
inline pid_t start_held_import(const std::filesystem::path& src, const std::filesystem::path& dest, int started,
                               int resume) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool held = false;
    auto r = sorter::copy_media({src.string()}, dest.string(), [&](const sorter::ProgressPayload&) {
      if (held) return;
      held = true;
      (void)!::write(started, "s", 1);
      char c;
      if (resume < 0) ::pause();  // till killed
      (void)!::read(resume, &c, 1);
    });
    ::_exit(r.ok() ? 0 : 1);
  }
  return pid;
}

// Children that a failed step must not leave waiting for ever.
struct Reaper {
  std::set<pid_t> pids;
  ~Reaper() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
  }
};

// Imports every source into `dest` at once, each in a child process of its
// own started together; each one's answer: "ok" or its error.
inline std::vector<std::string> import_at_once(const std::vector<std::filesystem::path>& sources,
                                               const std::filesystem::path& dest) {
  int go[2];
  if (::pipe(go) != 0) return {"pipe failed"};
  std::vector<std::pair<pid_t, int>> children;
  for (const auto& src : sources) {
    int answer[2];
    if (::pipe(answer) != 0) return {"pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      ::close(answer[0]);
      char c;
      (void)!::read(go[0], &c, 1);
      auto r = sorter::copy_media({src.string()}, dest.string(), nullptr);
      const std::string text = r.ok() ? "ok" : r.error();
      (void)!::write(answer[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(answer[1]);
    children.emplace_back(pid, answer[0]);
  }
  ::close(go[0]);
  const std::string all(sources.size(), 'g');
  (void)!::write(go[1], all.data(), all.size());
  ::close(go[1]);
  std::vector<std::string> answers;
  for (auto [pid, fd] : children) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    answers.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child status " + std::to_string(status));
  }
  return answers;
}

}  // namespace kestrelbay::testing
