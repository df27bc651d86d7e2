// File-system access for the page, every path checked against the scope first.
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <fstream>
#include <sstream>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "shell/fs_watch.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {
namespace {

namespace fs = std::filesystem;

// Every path-taking command goes through this check; the capability answers with the path it
// allows, or an error, and only that returned text is used afterwards.
Result<std::string> scoped(ShellContext& ctx, const std::string& path) { return ctx.capability->allow_path(path); }

// Reads the text argument named by key, "path" unless given, and then checks it against the scope;
// a missing or non-text argument fails before any scope check.
Result<std::string> scoped(ShellContext& ctx, const PluginCall& call, const char* key = "path") {
  auto p = text_arg(call, key);
  if (!p) return Err(p.error());
  return scoped(ctx, *p);
}

// The file mode asked for a newly created file, if any (e.g. 0600 for private logs).
std::optional<mode_t> mode_option(const PluginCall& call) {
  // When the call carries a raw body, the options travel in the headers rather than in the
  // arguments; option() below follows the same rule.
  const Json& src = call.body ? call.headers : call.args;
  auto o = src.find("options");
  if (o == src.end() || !o->is_object()) return std::nullopt;
  auto v = o->find("mode");
  if (v == o->end() || !v->is_number_integer()) return std::nullopt;
  auto m = v->get<std::int64_t>();
  // Only permission and special bits are accepted: 0600 passes, while -1 or 010000 gives no mode
  // rather than an error.
  if (m < 0 || m > 07777) return std::nullopt;
  return static_cast<mode_t>(m);
}

// Answers true only for a literal JSON true; absent options, a missing key, or values such as
// "yes" or 1 all read as false.
bool option(const PluginCall& call, const char* key) {
  const Json& src = call.body ? call.headers : call.args;
  auto o = src.find("options");
  if (o == src.end() || !o->is_object()) return false;
  auto v = o->find(key);
  return v != o->end() && v->is_boolean() && v->get<bool>();
}

// Reads the whole file in binary into memory; a failure to open and a stream error while reading
// are reported separately, each with the errno text.
Result<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("failed to open file at path: " + path + " with error: " + os_error_text(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return Err("failed to read file at path: " + path + " with error: " + os_error_text(errno));
  return s.str();
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per 3-byte group plus a terminating NUL, hence the extra
  // byte. For example, 5 bytes make 2 groups, so 8 characters go into a 9-byte buffer, which is
  // then trimmed to the 8 the call returns.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Json stat_json(const struct stat& st, bool is_link) {
  Json j = Json::object();
  j["isFile"] = S_ISREG(st.st_mode);
  j["isDirectory"] = S_ISDIR(st.st_mode);
  j["isSymlink"] = is_link;
  j["size"] = static_cast<std::uint64_t>(st.st_size);
  // Times become milliseconds since the epoch: 1 s and 500000000 ns give 1500.
  j["mtime"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  j["atime"] = static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000 + st.st_atim.tv_nsec / 1000000;
  j["mode"] = static_cast<std::uint32_t>(st.st_mode);
  // Read-only means there is no write bit for owner, group or others: mode 0444 gives true, 0644
  // gives false.
  j["readonly"] = (st.st_mode & 0222) == 0;
  return j;
}

// Shared by write_file and write. The data is a raw body, a text, or an array of numbers from 0 to
// 255; any other element, such as -1 or 256, rejects the whole call before anything is written.
core::Reply write_body(ShellContext& ctx, const PluginCall& call) {
  auto path = scoped(ctx, call);
  if (!path) return Err(path.error());
  std::string data;
  if (call.body) {
    data = *call.body;
  } else {
    auto contents = json_arg(call, "data");
    if (!contents) return Err(contents.error());
    if (contents->is_string()) data = contents->get<std::string>();
    else if (contents->is_array())
      for (const auto& b : *contents) {
        if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return Err("data must be bytes");
        data.push_back(static_cast<char>(b.get<unsigned>()));
      }
    else return Err("data must be bytes or text");
  }
  auto mode = mode_option(call);
  // Appending with a requested mode needs open(2), because the mode only takes effect when the
  // file is created; an existing file keeps its mode.
  if (option(call, "append") && mode) {
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, *mode);
    if (fd < 0) return Err("failed to open file at path: " + *path + " with error: " + os_error_text(errno));
    std::size_t done = 0;
    // write(2) may write fewer bytes than asked, so the loop resumes from done; EINTR retries
    // without advancing.
    while (done < data.size()) {
      auto n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // errno is saved before close, which may overwrite it.
        int e = errno;
        ::close(fd);
        return Err("failed to write file at path: " + *path + " with error: " + os_error_text(e));
      }
      done += static_cast<std::size_t>(n);
    }
    // close can report a delayed write error, so its failure counts as a failed write.
    if (::close(fd) != 0) return Err("failed to write file at path: " + *path + " with error: " + os_error_text(errno));
    return Json(nullptr);
  }
  // Append without a mode: the stream creates a missing file with default permissions. The state
  // is checked only after flush, so open and write errors both surface at that point.
  if (option(call, "append")) {
    std::ofstream out(*path, std::ios::binary | std::ios::app);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) return Err("failed to write file at path: " + *path + " with error: " + os_error_text(errno));
    return Json(nullptr);
  }
  // Replaced through a temporary file, so a failed write leaves the old file whole.
  AtomicWriteOptions opts;
  if (mode) opts.mode = *mode;
  auto r = write_file_atomic(*path, data, opts);
  if (!r) return Err("failed to write file at path: " + *path + " with error: " + r.error());
  return Json(nullptr);
}

// Live folder watches keyed by resource id; the mutex guards the map.
struct Watches {
  std::mutex mu;
  std::map<std::uint32_t, std::unique_ptr<FolderWatch>> by_rid;
};

Watches& watches() {
  // Function-local static, created on first use and shared by watch_body and close_watch.
  static Watches w;
  return w;
}

// plugin:fs|watch {paths, event, options: {recursive, delayMs}}: every call of
// the watch reaches the page as the event, {paths: [...]}; the answer is the
// resource id that plugin:resources|close stops.
core::Reply watch_body(ShellContext& ctx, const PluginCall& call) {
  auto list = json_arg(call, "paths");
  if (!list) return Err(list.error());
  // An empty list is rejected, just like a value that is not a list.
  if (!list->is_array() || list->empty()) return Err("invalid args `paths`: expected a list of folders");
  std::vector<fs::path> roots;
  for (const auto& p : *list) {
    if (!p.is_string()) return Err("invalid args `paths`: expected a list of folders");
    // Every folder must pass the scope; one refused folder fails the whole call, and no watch
    // starts.
    auto allowed = ctx.capability->allow_path(p.get<std::string>());
    if (!allowed) return Err(allowed.error());
    roots.emplace_back(*allowed);
  }
  auto event = text_arg(call, "event");
  if (!event) return Err(event.error());
  // The page names its own event, within the watch's namespace only.
  if (event->rfind("fs-watch-", 0) != 0 || event->size() > 64 ||
      event->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") != std::string::npos)
    return Err("invalid args `event`: expected a name starting with fs-watch-");
  // The delay defaults to 2000 ms. An integer delayMs is clamped to 0–60000, so 90000 becomes
  // 60000 and -5 becomes 0. These options are read from the arguments only, never from the
  // headers.
  std::int64_t delay = 2000;
  const auto& opts = call.args.contains("options") ? call.args["options"] : Json();
  if (opts.is_object() && opts.contains("delayMs") && opts["delayMs"].is_number_integer())
    delay = std::clamp<std::int64_t>(opts["delayMs"].get<std::int64_t>(), 0, 60'000);
  // The callback keeps its own copies of the app handle and the event name, since it runs after
  // this call has returned.
  auto app = *ctx.app;
  auto watch = FolderWatch::start(roots, option(call, "recursive"), std::chrono::milliseconds(delay),
                                  [app, name = *event](std::vector<std::string> paths) {
                                    (void)app.emit(name, Json{{"paths", std::move(paths)}});
                                  });
  if (!watch) return Err(watch.error());
  // The watch is registered only after it has started, so a failed start leaves no entry behind.
  auto rid = next_resource_id();
  std::lock_guard lock(watches().mu);
  watches().by_rid.emplace(rid, std::move(*watch));
  return Json(rid);
}

}  // namespace

// Returns false when rid names no watch, which lets resources|close try the stores next. The watch
// is taken out of the map under the lock, and stop runs only after the lock is released.
bool close_watch(std::uint32_t rid) {
  std::unique_ptr<FolderWatch> watch;
  {
    std::lock_guard lock(watches().mu);
    auto it = watches().by_rid.find(rid);
    if (it == watches().by_rid.end()) return false;
    watch = std::move(it->second);
    watches().by_rid.erase(it);
  }
  watch->stop();
  return true;
}

Plugin fs_plugin() {
  Plugin p{"fs", {}};
  auto& c = p.commands;
  // lstat does not follow links, so a dangling link still counts as existing; any lstat failure,
  // including a permission error, answers false.
  c["exists"] = in_pool({"path"}, [](ShellContext& ctx, const PluginCall&, const std::string& raw) -> core::Reply {
    auto path = scoped(ctx, raw);
    if (!path) return Err(path.error());
    struct stat st{};
    return ::lstat(path->c_str(), &st) == 0;
  });
  c["read_file"] = in_pool({"path"}, [](ShellContext& ctx, const PluginCall&, const std::string& raw) -> core::Reply {
    auto path = scoped(ctx, raw);
    if (!path) return Err(path.error());
    auto data = read_all(*path);
    if (!data) return Err(data.error());
    // The bytes are returned as base64 text inside an object, because the reply is JSON.
    return Json{{"base64", base64(*data)}};
  });
  c["read_text_file"] = in_pool({"path"}, [](ShellContext& ctx, const PluginCall&, const std::string& raw) -> core::Reply {
    auto path = scoped(ctx, raw);
    if (!path) return Err(path.error());
    auto data = read_all(*path);
    if (!data) return Err(data.error());
    // Invalid UTF-8 is an error; no characters are replaced.
    if (!is_valid_utf8(*data)) return Err("failed to read file at path: " + *path + ": the file is not UTF-8 text");
    return *data;
  });
  c["write_file"] = in_pool(write_body);
  c["write"] = in_pool(write_body);
  c["mkdir"] = in_pool({"path"}, [](ShellContext& ctx, const PluginCall& call, const std::string& raw) -> core::Reply {
    auto path = scoped(ctx, raw);
    if (!path) return Err(path.error());
    std::error_code ec;
    // The configuration folder is private whoever creates it first.
    if (auto cfg = ctx.app->config_dir()) {
      // The comparison is lexical and never touches the disk. With the config folder /c, the path
      // /c gives ".", /c/logs gives "logs", and /x gives "../x".
      const auto rel = fs::path(*path).lexically_normal().lexically_relative(cfg->lexically_normal());
      // The config folder is made private first when this call creates the folder itself, or when
      // a recursive call creates something under it and may create it on the way. The result of
      // that step does not stop the mkdir.
      if (rel == "." || (option(call, "recursive") && !rel.empty() && *rel.begin() != ".."))
        (void)ensure_private_dir(*cfg);
    }
    // A non-recursive create fails when the parent is missing; for either kind, a folder that
    // already exists is not an error.
    if (option(call, "recursive")) fs::create_directories(*path, ec);
    else fs::create_directory(*path, ec);
    if (ec) return Err("failed to create directory at path: " + *path + " with error: " + os_error_text(ec));
    return Json(nullptr);
  });
  c["remove"] = in_pool({"path"}, [](ShellContext& ctx, const PluginCall& call, const std::string& raw) -> core::Reply {
    auto path = scoped(ctx, raw);
    if (!path) return Err(path.error());
    std::error_code ec;
    struct stat st{};
    // A path that does not exist fails here with the lstat error instead of being a no-op. A
    // non-recursive remove of a non-empty folder fails below. A link to a folder is not a folder
    // to lstat, so only the link is removed.
    if (::lstat(path->c_str(), &st) != 0)
      return Err("failed to remove path: " + *path + " with error: " + os_error_text(errno));
    // A folder with contents goes only when asked for; links are removed, not followed.
    if (S_ISDIR(st.st_mode) && option(call, "recursive")) fs::remove_all(*path, ec);
    else fs::remove(*path, ec);
    if (ec) return Err("failed to remove path: " + *path + " with error: " + os_error_text(ec));
    return Json(nullptr);
  });
  c["rename"] = in_pool({"oldPath", "newPath"}, [](ShellContext& ctx, const PluginCall&, const std::string& old_path,
                                                  const std::string& new_path) -> core::Reply {
    auto from = scoped(ctx, old_path);
    if (!from) return Err(from.error());
    auto to = scoped(ctx, new_path);
    if (!to) return Err(to.error());
    std::error_code ec;
    // Both ends have passed the scope; std::filesystem::rename replaces an existing target file
    // where the system allows it.
    fs::rename(*from, *to, ec);
    if (ec) return Err("failed to rename old path: " + *from + " to new path: " + *to + " with error: " +
                       os_error_text(ec));
    return Json(nullptr);
  });
  c["read_dir"] = in_pool({"path"}, [](ShellContext& ctx, const PluginCall&, const std::string& raw) -> core::Reply {
    auto path = scoped(ctx, raw);
    if (!path) return Err(path.error());
    std::error_code ec;
    // Errors opening the folder are reported; entries are then listed in the order the system
    // gives, without sorting.
    fs::directory_iterator it(*path, ec);
    if (ec) return Err("failed to read directory at path: " + *path + " with error: " + os_error_text(ec));
    Json out = Json::array();
    for (const auto& e : it) {
      std::error_code e1;
      // symlink_status reports a link as a link; if it fails, the status has no type and all three
      // flags are false.
      auto st = e.symlink_status(e1);
      out.push_back(Json{{"name", path_to_utf8(e.path().filename())},
                         {"isDirectory", fs::is_directory(st)},
                         {"isFile", fs::is_regular_file(st)},
                         {"isSymlink", fs::is_symlink(st)}});
    }
    return out;
  });
  c["stat"] = in_pool({"path"}, [](ShellContext& ctx, const PluginCall&, const std::string& raw) -> core::Reply {
    auto path = scoped(ctx, raw);
    if (!path) return Err(path.error());
    struct stat st{};
    // stat follows links, so size and times are those of the target, and a dangling link fails
    // here; the separate lstat only sets isSymlink.
    if (::stat(path->c_str(), &st) != 0)
      return Err("failed to get metadata of path: " + *path + " with error: " + os_error_text(errno));
    struct stat lst{};
    bool link = ::lstat(path->c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    return stat_json(st, link);
  });
  // Unlike the other fs commands, watch runs on the main thread rather than in the pool.
  c["watch"] = on_main(watch_body);
  for (const char* name : {"create", "open", "read_text_file_lines", "read_text_file_lines_next",
                           "scope-app-index", "scope-app-recursive"})
    c[name] = not_supported();
  return p;
}

}  // namespace kestrelbay::shell
