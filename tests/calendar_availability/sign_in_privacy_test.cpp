// Another user of the machine watches a sign-in that runs through the
// program's real opener, with a stand-in browser as the default handler: it
// reads every command line and environment it can and every file it can open
// in the temporary and runtime folders, and must never meet the sign-in's state.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "calendar_availability/commands.hpp"
#include "calendar_availability/oauth_loopback.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::calendar_availability {
namespace {

namespace fs = std::filesystem;

// What a local user without privileges can read of a file: all, or nothing.
bool file_holds(const std::string& path, const std::string& needle) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string bytes;
  char buf[65536];
  for (ssize_t n; bytes.size() < (1u << 20) && (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, n);
  ::close(fd);
  return bytes.find(needle) != std::string::npos;
}

// Every regular file under `dir` that this user can reach, a few levels down.
void walk(const std::string& dir, int depth, const std::string& needle, std::string& found, int& budget) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (--budget < 0 || !found.empty()) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    if (name.find(needle) != std::string::npos) found = path;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth > 0) walk(path, depth - 1, needle, found, budget);
    else if (S_ISREG(st.st_mode) && file_holds(path, needle)) found = path;
  }
  ::closedir(d);
}

// The watcher, as uid 65534, until `stop` is readable; reports on `out` a "b"
// once it sees the browser running, then "found <where>" or "clean".
[[noreturn]] void watch(const std::string& needle, const std::vector<std::string>& folders, int stop, int out) {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
  std::string found;
  bool saw_browser = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    pollfd p{stop, POLLIN, 0};
    const bool last = ::poll(&p, 1, 0) > 0 || std::chrono::steady_clock::now() > give_up;
    if (DIR* proc = ::opendir("/proc")) {
      while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string base = std::string("/proc/") + e->d_name;
        if (!saw_browser && file_holds(base + "/cmdline", "kb-stand-in-browser")) {
          saw_browser = true;
          (void)!::write(out, "b", 1);  // the browser may go once the test knows
        }
        for (const char* what : {"/cmdline", "/environ"})
          if (found.empty() && file_holds(base + what, needle)) found = base + what;
      }
      ::closedir(proc);
    }
    for (const auto& folder : folders) {
      int budget = 20000;
      if (found.empty()) walk(folder, 4, needle, found, budget);
    }
    if (last || !found.empty()) break;
  }
  const std::string report = found.empty() ? "clean" : "found " + found;
  (void)!::write(out, report.data(), report.size());
  ::_exit(0);
}

// A browser for the sign-in that reads what it is handed (the address, or a
// local page that forwards to it) and, after a moment, comes back to the
// receiver with tokens and the state, as the maker's server sends it.
constexpr const char* kStandInBrowser = R"(#!/bin/bash
# kb-stand-in-browser
given="$1"
if [[ "$given" == http* ]]; then
  url="$given"
else
  page="${given#file://}"
  page=$(printf '%b' "${page//%/\\x}")
  html=$(<"$page")
  url=${html#*url=}
  url=${url%%\"*}
  url=${url//&amp;/&}
fi
state=${url##*state=}
state=${state%%&*}
sleep 1
exec 3<>/dev/tcp/127.0.0.1/3456
printf 'GET /?token=r&access=a&email=e&state=%s HTTP/1.1\r\n\r\n' "$state" >&3
while read -r -u 3 line; do :; done
# Stays until the watcher has seen it (at most a minute).
for ((i = 0; i < 600; i++)); do [[ -e "${0%/*}/done" ]] && break; sleep 0.1; done
)";

TEST(SignInPrivacy, AnotherUserNeverSeesTheState) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to watch as another user";
  testing::TempDir home;
  ::chmod(home.path().c_str(), 0755);  // the watcher may look around in it
  const fs::path runtime = home.path() / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  const fs::path browser = home.path() / "kb-stand-in-browser.sh";
  testing::write_file(browser, kStandInBrowser);
  ::chmod(browser.c_str(), 0755);
  testing::write_file(home.path() / "data/applications/kb-stand-in-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=/bin/bash " + browser.string() +
                          " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  testing::write_file(home.path() / "config/mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=kb-stand-in-browser.desktop\n"
                      "x-scheme-handler/https=kb-stand-in-browser.desktop\n"
                      // Whatever else takes web pages is no browser: the page must reach the browser.
                      "text/html=kb-not-a-browser.desktop\n");
  testing::write_file(home.path() / "data/applications/kb-not-a-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Not a browser\nExec=/bin/true %f\nMimeType=text/html;\n"
                      "NoDisplay=true\n");
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  const std::string state = "c0ffee" + std::to_string(::getpid()) + "a9d4e1b7f30c52";
  const std::string auth_url = "https://maker.example/auth/google?user=m&flow=loopback&state=" + state;
  const char* tmp = std::getenv("TMPDIR");
  const std::vector<std::string> folders = {tmp && *tmp ? tmp : "/tmp", "/var/tmp", "/dev/shm", runtime.string(),
                                            home.path().string()};

  int stop[2], report[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    // Only the test's own end may keep the stop pipe open.
    ::close(stop[1]);
    ::close(report[0]);
    watch(state, folders, stop[0], report[1]);
  }
  ::close(report[1]);
  ::close(stop[0]);

  {
    testing::TestApp app{register_commands};  // no opener seam: the system's default handler
    auto pending = app.start("start_oauth_loopback", {{"authUrl", auth_url}});
    ASSERT_TRUE(app.wait(pending, std::chrono::seconds(60)));
    ASSERT_TRUE(pending.reply->value().ok()) << pending.reply->value().error();
    EXPECT_EQ(pending.reply->value().value(), "/?token=r&access=a&email=e&state=" + state);
  }
  // The browser stays until the watcher has seen it, however slow the machine.
  pollfd seen{report[0], POLLIN, 0};
  EXPECT_EQ(::poll(&seen, 1, 60'000), 1) << "the watcher never saw the browser";
  (void)!::write(stop[1], "x", 1);
  testing::write_file(home.path() / "done", "");
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  int status = 0;
  ASSERT_EQ(::waitpid(watcher, &status, 0), watcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "bclean") << "b: the browser was seen";
  EXPECT_TRUE(fs::is_empty(runtime)) << "the forwarding page is gone";
  for (int fd : {stop[1], report[0]}) ::close(fd);
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
