#pragma once
// What the C++ benchmarks share: a stopwatch, medians, sides that take turns at
// going first, and the baselines' processes.
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kestrelbay::bench {

using Clock = std::chrono::steady_clock;

inline double secs_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline double seconds_of(const std::function<void()>& fn) {
  auto t = Clock::now();
  fn();
  return secs_since(t);
}

// The middle value (0 for none).
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double thread_cpu_secs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs every side once per round, the first side of a round moving on by one
// each round; gives each side's median, and in `cpu` the median CPU time of this
// thread during each (what an in-process side costs, steadier than the wall
// clock on a loaded machine).
inline std::vector<double> take_turns(int rounds, const std::vector<std::function<void()>>& sides,
                                      std::vector<double>* cpu = nullptr) {
  std::vector<std::vector<double>> times(sides.size()), cpus(sides.size());
  for (int r = 0; r < rounds; ++r)
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % sides.size();
      double c = thread_cpu_secs();
      times[i].push_back(seconds_of(sides[i]));
      cpus[i].push_back(thread_cpu_secs() - c);
    }
  std::vector<double> out;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    out.push_back(median(times[i]));
    if (cpu) cpu->push_back(median(cpus[i]));
  }
  return out;
}

// A shell command's exit status (-1 when it did not exit).
inline int run(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A shell command's standard output, its last newline dropped ("" when it failed).
inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  if (::pclose(f) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline bool have(const char* tool) { return run(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0; }

// A number from the environment; `fallback` when unset or empty.
inline double env_double(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

}  // namespace kestrelbay::bench
