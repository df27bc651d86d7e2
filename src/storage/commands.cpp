#include "storage/commands.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/volumes.hpp"
#include "storage/measurement.hpp"
#include "storage/trash.hpp"

namespace kestrelbay::storage {
namespace fs = std::filesystem;

void to_json(Json& j, const DirectoryStats& s) {
  j = Json::object();
  j["path"] = s.path;
  j["exists"] = s.exists;
  j["sizeBytes"] = s.size_bytes;
  j["fileCount"] = s.file_count;
  j["diskTotalBytes"] = s.disk_total_bytes;
  j["diskFreeBytes"] = s.disk_free_bytes;
  j["volumeId"] = s.volume_id;
}

DirectoryStats directory_stats(const std::string& path) {
  DirectoryStats s;
  s.path = path;
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    s.exists = true;
    // A link to a folder measures that folder; the walk itself never follows links.
    std::string target = path;
    if (char* r = ::realpath(path.c_str(), nullptr)) {
      target = r;
      std::free(r);
    }
    auto m = measure_tree(target);
    s.size_bytes = m.bytes;
    s.file_count = m.count;
    auto space = platform::volume_space(path);
    s.disk_total_bytes = space.total;
    s.disk_free_bytes = space.free;
    s.volume_id = platform::volume_id(path);
    return s;
  }
  // Only the immediate parent; "a/b/" has the parent "a".
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  fs::path p(trimmed);
  if (!p.has_relative_path()) return s;
  fs::path parent = p.parent_path();
  if (!parent.empty() && ::stat(parent.c_str(), &st) == 0) {
    auto space = platform::volume_space(parent);
    s.disk_total_bytes = space.total;
    s.disk_free_bytes = space.free;
    s.volume_id = platform::volume_id(parent);
  }
  return s;
}

namespace {

// Runs the whole job on the blocking pool; a failed task gets the command's
// prefix, the job's own error passes unchanged.
template <class T, class F>
Result<T> on_pool(const core::App& app, const char* prefix, F job) {
  auto joined = app.runtime().spawn_blocking(std::move(job)).join();
  if (!joined) return Err(std::string(prefix) + joined.error());
  if constexpr (std::is_same_v<std::decay_t<decltype(joined.value())>, Result<T>>) {
    return std::move(joined).value();
  } else {
    return Result<T>(std::move(joined).value());
  }
}

Result<DirectoryStats> get_directory_stats(core::App app, std::string path) {
  return on_pool<DirectoryStats>(app, "Failed to measure folder: ",
                                 [path] { return directory_stats(path); });
}

Result<ClearResult> clear_directory_contents(core::App app, std::string path) {
  return on_pool<ClearResult>(app, "Failed to empty folder: ", [path] { return clear_contents(path); });
}

Result<ClearResult> empty_trash(core::App app, std::string trash_path) {
  return on_pool<ClearResult>(app, "Failed to empty the Trash: ",
                              [trash_path] { return clear_contents(trash_path); });
}

Result<TrashMoveResult> empty_directory_to_trash(core::App app, std::string path, std::string trash_path) {
  return on_pool<TrashMoveResult>(app, "Failed to empty folder: ", [path, trash_path] {
    return move_contents_to_trash(path, trash_path, std::nullopt, std::nullopt);
  });
}

Result<TrashMoveResult> sweep_directory_to_trash(core::App app, std::string path, std::string trash_path,
                                                 std::uint64_t max_age_secs, std::uint64_t armed_at) {
  // Checked before any path is looked at: an unarmed sweep must never move anything.
  if (armed_at == 0) return Err("The automatic sweep was asked to run without an arming time.");
  return on_pool<TrashMoveResult>(app, "Failed to sweep folder: ", [=] {
    return move_contents_to_trash(path, trash_path, max_age_secs, armed_at);
  });
}

Result<ClearResult> purge_trash_by_age(core::App app, std::string trash_path, std::uint64_t max_age_secs) {
  return on_pool<ClearResult>(app, "Failed to purge the Trash: ",
                              [=] { return purge_trash(trash_path, max_age_secs); });
}

}  // namespace

void register_commands(core::CommandTable& table) {
  using core::command;
  using core::Run;
  table.add(command("get_directory_stats", Run::Async, {"app", "path"}, &get_directory_stats));
  table.add(command("clear_directory_contents", Run::Async, {"app", "path"}, &clear_directory_contents));
  table.add(command("sweep_directory_to_trash", Run::Async,
                    {"app", "path", "trashPath", "maxAgeSecs", "armedAt"}, &sweep_directory_to_trash));
  table.add(command("empty_directory_to_trash", Run::Async, {"app", "path", "trashPath"},
                    &empty_directory_to_trash));
  table.add(command("purge_trash_by_age", Run::Async, {"app", "trashPath", "maxAgeSecs"}, &purge_trash_by_age));
  table.add(command("empty_trash", Run::Async, {"app", "trashPath"}, &empty_trash));
}

}  // namespace kestrelbay::storage
