// Another user of the machine watches a sign-in that runs through the
// program's real opener, with a stand-in browser as the default handler: it
// reads every command line and environment it can and every file it can open
// in the folders the sign-in may write to (the program's own temporary folder,
// the runtime folder, the home with its cache), and must never meet the
// sign-in's state. The program is given a temporary folder of its own, so what
// else the machine's /tmp holds does not count: the watcher never walks it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "calendar_availability/commands.hpp"
#include "calendar_availability/oauth_loopback.hpp"
#include "common/json.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::calendar_availability {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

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

// The watcher's look around, as uid 65534.
class Look {
 public:
  Look(std::string needle, int out) : needle_(std::move(needle)), out_(out) {}

  // Every command line and environment it can read; says "b" once it meets the browser.
  void proc() {
    DIR* d = ::opendir("/proc");
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const std::string base = std::string("/proc/") + e->d_name;
      if (!saw_browser_ && file_holds(base + "/cmdline", "kb-stand-in-browser")) {
        saw_browser_ = true;
        (void)!::write(out_, "b", 1);  // the browser may go once the test knows
      }
      for (const char* what : {"/cmdline", "/environ"})
        if (found.empty() && file_holds(base + what, needle_)) found = base + what;
    }
    ::closedir(d);
  }

  // Every file under `dir` it can reach, a few levels down, with a look at
  // /proc before each: a browser that lives a moment is seen however many
  // files there are.
  void walk(const std::string& dir, int depth) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      if (--budget_ < 0 || !found.empty()) break;
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      if (name.find(needle_) != std::string::npos) found = path;
      struct stat st{};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode) && depth > 0) {
        walk(path, depth - 1);
      } else if (S_ISREG(st.st_mode)) {
        proc();
        if (found.empty() && file_holds(path, needle_)) found = path;
      }
    }
    ::closedir(d);
  }

  void pass(const std::vector<std::string>& folders) {
    proc();
    budget_ = 5000;
    for (const auto& folder : folders)
      if (found.empty()) walk(folder, 4);
    (void)!::write(out_, ".", 1);
  }

  std::string found;

 private:
  std::string needle_;
  int out_;
  bool saw_browser_ = false;
  int budget_ = 0;
};

// Another user watching, in a child process, until stopped: reports on its
// pipe "b" once it sees the browser running, "." after each pass, and at the
// end "=clean" or "=found <where>".
class Watcher {
 public:
  Watcher(const std::string& needle, const std::vector<std::string>& folders) {
    int stop[2], report[2];
    EXPECT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only the test's own end may keep the stop pipe open.
      ::close(stop[1]);
      ::close(report[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      Look look(needle, report[1]);
      const auto give_up = clock_type::now() + std::chrono::minutes(3);
      for (;;) {
        pollfd p{stop[0], POLLIN, 0};
        const bool last = ::poll(&p, 1, 0) > 0 || clock_type::now() > give_up;
        look.pass(folders);
        if (last || !look.found.empty()) break;
      }
      const std::string report_text = look.found.empty() ? "=clean" : "=found " + look.found;
      (void)!::write(report[1], report_text.data(), report_text.size());
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    report_ = report[0];
  }
  ~Watcher() {
    if (stop_ >= 0) (void)finish();
  }

  // Reads the reports until `enough` holds of what came (or the watcher ended).
  bool read_until(const std::function<bool(const std::string&)>& enough, std::chrono::milliseconds limit) {
    const auto until = clock_type::now() + limit;
    while (!enough(got_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
      pollfd p{report_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return false;
      char buf[512];
      const ssize_t n = ::read(report_, buf, sizeof buf);
      if (n <= 0) return enough(got_);
      got_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  bool saw_browser() const { return got_.find('b') != std::string::npos; }
  size_t passes() const { return static_cast<size_t>(std::count(got_.begin(), got_.end(), '.')); }

  // Stops it after its pass; answers "b" when it saw the browser, then its report.
  std::string finish() {
    (void)!::write(stop_, "x", 1);
    ::close(stop_);
    stop_ = -1;
    read_until([](const std::string&) { return false; }, std::chrono::minutes(3));
    ::close(report_);
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto end = got_.find('=');
    return (saw_browser() ? "b" : "") + (end == std::string::npos ? "(no report)" : got_.substr(end + 1));
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1, report_ = -1;
  std::string got_;
};

// A browser for the sign-in that reads what it is handed (the address, or a
// local page that forwards to it) and, after a moment, comes back to the
// receiver with tokens and the state, as the maker's server sends it.
constexpr const char* kStandInBrowser = R"(#!/bin/bash
# kb-stand-in-browser
given="$1"
# What it was handed, for the test alone (a page's address, never the sign-in's).
(umask 077 && printf '%s\n' "$given" >>"${0%/*}/handed")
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
# Stays until the watcher has seen it (at most two minutes).
for ((i = 0; i < 1200; i++)); do [[ -e "${0%/*}/done" ]] && break; sleep 0.1; done
)";

// Whether a stand-in browser is still running; waits up to a minute for the
// last one to go, so that no test meets the one before it.
bool browser_gone() {
  for (int i = 0; i < 600; ++i) {
    bool running = false;
    if (DIR* d = ::opendir("/proc")) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9' &&
            file_holds(std::string("/proc/") + e->d_name + "/cmdline", "kb-stand-in-browser"))
          running = true;
      ::closedir(d);
    }
    if (!running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The desktop of the user who signs in: a home the watcher may look around in,
// with the stand-in browser as the handler of web addresses and a cache folder
// others may read, as many homes have. Set up once: the opener reads the
// desktop's folders once per process.
struct Desktop {
  Desktop() {
    ::chmod(root.path().c_str(), 0755);
    fs::create_directories(home);
    ::chmod(home.c_str(), 0755);
    const fs::path browser = home / "kb-stand-in-browser.sh";
    testing::write_file(browser, kStandInBrowser);
    ::chmod(browser.c_str(), 0755);
    testing::write_file(home / ".local/share/applications/kb-stand-in-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=/bin/bash " + browser.string() +
                            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    testing::write_file(home / ".config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/http=kb-stand-in-browser.desktop\n"
                        "x-scheme-handler/https=kb-stand-in-browser.desktop\n"
                        // Whatever else takes web pages is no browser: the page must reach the browser.
                        "text/html=kb-not-a-browser.desktop\n");
    testing::write_file(home / ".local/share/applications/kb-not-a-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Not a browser\nExec=/bin/true %f\nMimeType=text/html;\n"
                        "NoDisplay=true\n");
    fs::create_directories(home / ".cache");
    ::chmod((home / ".cache").c_str(), 0755);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    // The program's own temporary folder, open to all as /tmp is.
    fs::create_directory(tmp);
    ::chmod(tmp.c_str(), 01777);
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    // Where no folder can be made: a file.
    testing::write_file(root.path() / "full", "");
  }
  // The folders the watcher looks through.
  std::vector<std::string> watched() const { return {tmp.string(), runtime.string(), home.string()}; }

  testing::TempDir root;
  fs::path home = root.path() / "home";
  fs::path tmp = root.path() / "tmp";
  fs::path runtime = home / "runtime";
  fs::path full = root.path() / "full";
};
Desktop& desktop() {
  static Desktop d;
  return d;
}

// Scoped value of an environment variable.
struct EnvVar {
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  const char* name_;
  std::optional<std::string> old_;
};

std::string new_state() {
  static int n = 0;
  return "c0ffee" + std::to_string(::getpid()) + "x" + std::to_string(++n) + "a9d4e1b7f30c52";
}
std::string address_of(const std::string& state) {
  return "https://maker.example/auth/google?user=m&flow=loopback&state=" + state;
}

// A sign-in through the system's opener, watched from start to end: the
// browser signs in, and the watcher saw it and nothing of the state.
void signs_in_unseen(const fs::path& page_under) {
  Desktop& d = desktop();
  const std::string state = new_state();
  ASSERT_TRUE(browser_gone());
  fs::remove(d.home / "done");
  fs::remove(d.home / "handed");
  Watcher watcher(state, d.watched());
  {
    testing::TestApp app{register_commands};  // no opener seam: the system's default handler
    auto pending = app.start("start_oauth_loopback", {{"authUrl", address_of(state)}});
    ASSERT_TRUE(app.wait(pending, std::chrono::seconds(90)));
    ASSERT_TRUE(pending.reply->value().ok()) << pending.reply->value().error();
    EXPECT_EQ(pending.reply->value().value(), "/?token=r&access=a&email=e&state=" + state);
  }
  // The browser stays until the watcher has seen it, however slow the machine.
  EXPECT_TRUE(watcher.read_until([](const std::string& got) { return got.find('b') != std::string::npos; },
                                 std::chrono::seconds(90)))
      << "the watcher never saw the browser";
  testing::write_file(d.home / "done", "");
  EXPECT_EQ(watcher.finish(), "bclean") << "b: the browser was seen";
  EXPECT_TRUE(browser_gone());
  const std::string handed = testing::read_file(d.home / "handed");
  // The page, by its path or its file:// address, as the opener hands a local file.
  const std::string page = page_under.string() + "/kestrelbay-sign-in-";
  EXPECT_TRUE(handed.rfind(page, 0) == 0 || handed.rfind("file://" + page, 0) == 0) << handed;
  EXPECT_EQ(std::count(handed.begin(), handed.end(), '\n'), 1) << handed;
  EXPECT_TRUE(fs::is_empty(page_under)) << "the forwarding page is gone from " << page_under;
}

TEST(SignInPrivacy, AnotherUserNeverSeesTheState) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to watch as another user";
  Desktop& d = desktop();
  EnvVar runtime("XDG_RUNTIME_DIR", d.runtime.c_str());
  EnvVar tmp("TMPDIR", d.tmp.c_str());
  signs_in_unseen(d.runtime);
}

// With no private runtime folder (su, sudo, an ssh login without a login
// manager's session), the page goes to the temporary folder, which every user
// may write to and look through.
TEST(SignInPrivacy, WithoutARuntimeFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to watch as another user";
  Desktop& d = desktop();
  EnvVar runtime("XDG_RUNTIME_DIR", nullptr);
  EnvVar tmp("TMPDIR", d.tmp.c_str());
  signs_in_unseen(d.tmp);
}

// With no private runtime folder and a temporary
// folder that takes nothing (another user filled it), the page goes to the
// user's own cache folder, and still nobody else reads the state.
TEST(SignInPrivacy, WithoutARuntimeFolderOrRoomInTheTemporaryOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to watch as another user";
  Desktop& d = desktop();
  EnvVar runtime("XDG_RUNTIME_DIR", nullptr);
  EnvVar tmp("TMPDIR", d.full.c_str());
  signs_in_unseen(d.home / ".cache");
}

// Where no private page can be written at all, no browser (nor any other
// program) is started with the address: the window is told, and shows it to
// open by hand; all along nobody else reads the state.
TEST(SignInPrivacy, NoPrivatePageAnywhereStartsNoBrowser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to watch as another user";
  Desktop& d = desktop();
  EnvVar runtime("XDG_RUNTIME_DIR", nullptr);
  EnvVar tmp("TMPDIR", d.full.c_str());
  EnvVar cache("XDG_CACHE_HOME", (d.full / "cache").c_str());
  const std::string state = new_state();
  ASSERT_TRUE(browser_gone());
  fs::remove(d.home / "handed");
  fs::remove(d.home / "done");
  Watcher watcher(state, d.watched());
  testing::TestApp app{register_commands};
  auto pending = app.start("start_oauth_loopback", {{"authUrl", address_of(state)}});
  const auto told = [&] {
    const auto e = app.host().emitted();
    return !e.empty() && e.back().event == "sign-in-browser-failed";
  };
  bool ended = false;
  for (int i = 0; i < 600 && !told() && !ended; ++i) ended = app.wait(pending, std::chrono::milliseconds(50));
  EXPECT_TRUE(told()) << "the window shows the address";
  if (told()) {
    EXPECT_EQ(parse_json(app.host().emitted().back().payload)->at("reason"), std::string(kNoPrivatePage));
    // A few whole passes of the watcher while the window shows the address.
    const size_t before = watcher.passes();
    EXPECT_TRUE(watcher.read_until([&](const std::string&) { return watcher.passes() >= before + 3; },
                                   std::chrono::seconds(90)));
    EXPECT_FALSE(app.wait(pending, std::chrono::milliseconds(10))) << "still waiting for the address opened by hand";
  }
  if (!app.wait(pending, std::chrono::milliseconds(10))) {
    // The user opens it by hand; here, its return straight to the receiver.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3456);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string request = "GET /?token=r&access=a&email=e&state=" + state + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(app.wait(pending, std::chrono::seconds(30)));
    ::close(s);
  }
  ASSERT_TRUE(pending.reply->value().ok()) << pending.reply->value().error();
  testing::write_file(d.home / "done", "");  // lets go a browser that should never have started
  EXPECT_EQ(watcher.finish(), "clean") << "no browser was started, and nobody read the state";
  EXPECT_FALSE(fs::exists(d.home / "handed"));
  EXPECT_TRUE(browser_gone());
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
