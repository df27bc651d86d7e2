#include "shell/fs_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/os_error.hpp"
#include "common/text.hpp"

namespace kestrelbay::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::size_t kMaxPaths = 5000;
}  // namespace

struct FolderWatch::State {
  int inotify = -1;
  int wake = -1;
  bool recursive = false;
  std::chrono::milliseconds delay{2000};
  Callback callback;
  std::vector<fs::path> roots;
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::map<int, fs::path> folders;  // watch descriptor → folder

  // The thread's own gathering.
  std::set<std::string> pending;
  bool overflow = false;
  std::optional<Clock::time_point> due;

  ~State() {
    if (thread.joinable()) thread.detach();
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }

  void note(std::string p) {
    if (pending.size() < kMaxPaths) pending.insert(std::move(p));
    if (!due) due = Clock::now() + delay;
  }

  // Watches a folder and, below a recursive root, every folder inside it;
  // files already there when a new folder is watched count as changes.
  void add_tree(const fs::path& dir, bool report_contents) {
    int wd = ::inotify_add_watch(inotify, dir.c_str(), kMask);
    if (wd < 0) return;
    {
      std::lock_guard lock(mu);
      folders[wd] = dir;
    }
    if (!recursive && !report_contents) return;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e1;
      bool is_dir = it->is_directory(e1) && !it->is_symlink(e1);
      if (report_contents) note(path_to_utf8(it->path()));
      if (is_dir && recursive) add_tree(it->path(), report_contents);
    }
  }

  void drain() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      auto n = ::read(inotify, buf, sizeof buf);
      if (n <= 0) return;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          overflow = true;
          if (!due) due = Clock::now() + delay;
          continue;
        }
        fs::path dir;
        {
          std::lock_guard lock(mu);
          auto it = folders.find(e->wd);
          if (it == folders.end()) continue;
          dir = it->second;
          if (e->mask & IN_IGNORED) {
            folders.erase(it);
            continue;
          }
        }
        fs::path changed = e->len > 0 ? dir / e->name : dir;
        note(path_to_utf8(changed));
        if (recursive && (e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) add_tree(changed, true);
      }
    }
  }

  void flush() {
    std::vector<std::string> paths;
    if (overflow) {
      for (const auto& r : roots) paths.push_back(path_to_utf8(r));
    } else {
      paths.assign(pending.begin(), pending.end());
    }
    pending.clear();
    overflow = false;
    due.reset();
    if (!stopping && callback) callback(std::move(paths));
  }

  void run() {
    for (;;) {
      int timeout = -1;
      if (due) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
        timeout = left < 0 ? 0 : static_cast<int>(left);
      }
      pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
      int r = ::poll(fds, 2, timeout);
      if (stopping) return;
      if (r < 0 && errno != EINTR) return;
      if (r > 0 && (fds[0].revents & POLLIN)) drain();
      if (due && Clock::now() >= *due) flush();
    }
  }
};

Result<std::unique_ptr<FolderWatch>> FolderWatch::start(std::vector<fs::path> roots, bool recursive,
                                                        std::chrono::milliseconds delay, Callback callback) {
  auto state = std::make_shared<State>();
  state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify < 0) return Err("failed to start watching: " + os_error_text(errno));
  state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake < 0) return Err("failed to start watching: " + os_error_text(errno));
  state->recursive = recursive;
  state->delay = delay;
  state->callback = std::move(callback);
  state->roots = roots;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return Err("failed to watch " + path_to_utf8(root) + ": not a folder");
    state->add_tree(root, false);
  }
  if (state->folders.empty()) return Err("failed to start watching: " + os_error_text(errno));
  state->thread = std::thread([s = state] { s->run(); });
  return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(state)));
}

void FolderWatch::stop() {
  if (!state_ || !state_->thread.joinable()) return;
  state_->stopping = true;
  std::uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
  if (state_->thread.get_id() == std::this_thread::get_id()) state_->thread.detach();
  else state_->thread.join();
}

FolderWatch::~FolderWatch() { stop(); }

std::size_t FolderWatch::watched_folders() const {
  std::lock_guard lock(state_->mu);
  return state_->folders.size();
}

}  // namespace kestrelbay::shell
