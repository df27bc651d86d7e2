// Commands of the remote pane (listing, downloads, deletes, renames, new
// folders) and of the local pane's drive list.
#include "upload/file_commands.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "upload/connection.hpp"
#include "upload/local_drives.hpp"
#include "upload/progress_reader.hpp"
#include "upload/remote_ops.hpp"

namespace kestrelbay::upload {

namespace {

using core::App;
using core::Managed;

// The keys differ from the field names: is_dir stays, but modified carries modified_ms.
Json entry_json(const RemoteEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["is_dir"] = e.is_dir;
  j["size"] = e.size;
  j["modified"] = e.modified_ms;
  return j;
}

// The path is sent as given. The reference taken from the slot keeps the wrapper alive while the
// pool task runs.
Result<Json> list_ftp_files(std::string path, Managed<FtpState> state, App app) {
  native_log("📂", "Listing files in: " + path);
  auto wrapper = take_connection_ref(*state);
  if (!wrapper) return Err(wrapper.error());
  auto job = app.runtime().spawn_blocking([w = *wrapper, path]() -> Result<Json> {
    // The one operation that never waits behind another.
    std::unique_lock<std::mutex> hold(w->lock(), std::try_to_lock);
    // When any other operation holds the connection lock, the listing fails at once with kBusyText
    // instead of queueing.
    if (!hold.owns_lock()) return Err(kBusyText);
    auto entries = list_remote_folder(*w->connection().session, path);
    if (!entries) return Err(entries.error());
    Json out = Json::array();
    for (const auto& e : *entries) out.push_back(entry_json(e));
    return out;
  });
  auto joined = job.join();
  if (!joined) return Err("Thread join error: " + joined.error());
  auto result = std::move(joined).value();
  if (!result) return Err(result.error());
  // Only a successful listing refreshes the stamp.
  state->last_activity.store(unix_now_secs());
  return std::move(result).value();
}

Result<std::string> run_download_command(std::uint64_t job_id, std::string remote_path, std::string local_target_dir, bool is_dir,
                                         double speed_limit_mbps, Managed<FtpState> state,
                                         Managed<UploadState> upload_state, App app) {
  auto limit = mbps_to_bytes_per_sec(speed_limit_mbps);
  // The flag is cleared before the counter moves. Otherwise, a connect under way could see a flag
  // left by an earlier cancel together with a moved counter, and stop.
  upload_state->download_limit.store(limit);
  upload_state->cancel_flag.store(false);
  // A newer transfer: a running upload stops at its next read and lets the lock go.
  auto generation = upload_state->session_counter.fetch_add(1) + 1;
  auto wrapper = take_connection_ref(*state);
  if (!wrapper) return Err(wrapper.error());
  DownloadRequest req{remote_path, local_target_dir, is_dir, job_id};
  auto ftp = state.ptr;
  auto up = upload_state.ptr;
  auto job = app.runtime().spawn_blocking([req, w = *wrapper, ftp, up, app, generation, limit]() {
    return run_download(req, w, ftp, up, app, generation, limit);
  });
  auto joined = job.join();
  if (!joined) return Err("Thread join error: " + joined.error());
  // The task's own result is unwrapped here. Its error text is returned without a prefix, and the
  // stamp is refreshed only after a success.
  if (!*joined) return Err(joined->error());
  state->last_activity.store(unix_now_secs());
  return std::string("Download successful");
}

Result<std::string> ftp_download(std::string remote_path, std::string local_target_dir, bool is_dir,
                                 double speed_limit_mbps, std::optional<Json> batch, Managed<FtpState> state,
                                 Managed<UploadState> upload_state, App app) {
  Json request = Json::object();
  request["remotePath"] = remote_path;
  request["localTargetDir"] = local_target_dir;
  request["isDir"] = is_dir;
  // Registered as a "download" job with the request fields before any transfer; finish receives
  // the download's result together with the word "cancelled".
  auto id = core::begin_job(app, "download", std::move(request), batch, kCancelledText);
  if (!id) return Err(id.error());
  core::JobScope job(app, *id);
  return job.finish(run_download_command(job.id(), std::move(remote_path), std::move(local_target_dir), is_dir,
                                         speed_limit_mbps, state, upload_state, app),
                    "cancelled");
}

// The shared shape of delete, rename and new folder: the work under the
// connection lock in the blocking pool, the stamp refreshed on success.
template <class F>
Result<std::string> remote_op(FtpState& state, const App& app, F work, std::string success) {
  // Unlike the listing, the work waits for the connection lock, so a delete, rename or new folder
  // queues behind whatever operation holds it.
  auto wrapper = take_connection_ref(state);
  if (!wrapper) return Err(wrapper.error());
  auto job = app.runtime().spawn_blocking([w = *wrapper, work]() -> Result<void> {
    std::lock_guard<std::mutex> hold(w->lock());
    // The work gets the session by reference and runs while the lock is held; its Result<void> is
    // passed on unchanged.
    return work(*w->connection().session);
  });
  auto joined = job.join();
  if (!joined) return Err("Thread error: " + joined.error());
  if (!*joined) return Err(joined->error());
  state.last_activity.store(unix_now_secs());
  // The caller's text is returned only after the work succeeded; for a rename it names both paths
  // as given.
  return success;
}

Result<std::string> ftp_delete(std::string path, bool is_dir, Managed<FtpState> state, App app) {
  return remote_op(
      *state, app, [path, is_dir](RemoteSession& s) { return delete_remote(s, path, is_dir); }, "Item deleted");
}

Result<std::string> ftp_rename(std::string old_path, std::string new_path, Managed<FtpState> state, App app) {
  return remote_op(
      *state, app, [old_path, new_path](RemoteSession& s) { return rename_remote(s, old_path, new_path); },
      "Renamed " + old_path + " to " + new_path);
}

Result<std::string> ftp_make_directory(std::string path, Managed<FtpState> state, App app) {
  return remote_op(
      *state, app, [path](RemoteSession& s) { return make_remote_directory(s, path); }, "Directory created");
}

Json get_local_drives() {
  Json out = Json::array();
  for (const auto& d : local_drives()) {
    Json j = Json::object();
    // Names and paths pass through utf8_lossy before they go into the JSON objects.
    j["name"] = utf8_lossy(d.name);
    j["path"] = utf8_lossy(d.path);
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

// Called from register_commands, so these rows join the same table. get_local_drives is the one
// Sync row here, and it takes no arguments.
void register_file_commands(core::CommandTable& table) {
  using core::command;
  using core::Run;
  table.add(command("list_ftp_files", Run::Async, {"path", "state", "app"}, &list_ftp_files));
  table.add(command("ftp_download", Run::Async,
                    {"remotePath", "localTargetDir", "isDir", "speedLimitMbps", "batch", "state", "uploadState", "app"},
                    &ftp_download));
  table.add(command("ftp_delete", Run::Async, {"path", "isDir", "state", "app"}, &ftp_delete));
  table.add(command("ftp_rename", Run::Async, {"oldPath", "newPath", "state", "app"}, &ftp_rename));
  table.add(command("ftp_make_directory", Run::Async, {"path", "state", "app"}, &ftp_make_directory));
  table.add(command("get_local_drives", Run::Sync, {}, &get_local_drives));
}

}  // namespace kestrelbay::upload
