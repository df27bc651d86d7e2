/*
 * Turns the front end's connection and upload commands into calls on two shared states, and
 * registers them in the command table. FtpState holds the one connection slot, a shared wrapper
 * swapped under slot_lock, and the last_activity stamp that the inactivity monitor reads.
 * UploadState holds the cancel flag, the session counter and the live byte limits. connect_ftp
 * must fill the slot before an upload, which otherwise fails with "Not connected". Blocking work
 * goes to the runtime's blocking pool, and each command waits on its join.
 */
#include "upload/commands.hpp"

#include <charconv>

#include "common/log.hpp"
#include "upload/connection.hpp"
#include "upload/file_commands.hpp"
#include "upload/progress_reader.hpp"
#include "upload/state.hpp"
#include "upload/upload_engine.hpp"

namespace kestrelbay::upload {

namespace {

using core::App;
using core::Managed;

std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

Result<std::string> connect_ftp(std::string host, std::uint16_t port, std::string username, std::string password,
                                std::string tls_mode, Managed<FtpState> state, App app) {
  native_log("📡", "Connecting to " + host + ":" + std::to_string(port) + " (Mode: " + tls_mode + ")");
  ConnectParams params{host, port, username, password, state->timeouts, {}};
  // cancel_upload reaches a connect under way: it sets the flag and moves the
  // generation on (a download's start moves it too, but clears the flag).
  if (auto up = app.try_state<UploadState>()) {
    // The generation is read when the connect starts. With the counter at 4, a later cancel that
    // sets the flag and moves it to 5 stops the connect. A flag left from an earlier cancel, with
    // the counter still 4, does not.
    params.stop = [up, generation = up->session_counter.load()]() -> std::optional<std::string> {
      if (up->cancel_flag.load() && up->session_counter.load() != generation)
        return std::string("Connection cancelled by user");
      return std::nullopt;
    };
  }
  auto job = app.runtime().spawn_blocking(
      [app, params, tls_mode]() { return perform_connection(app, params, tls_mode); });
  auto joined = job.join();
  if (!joined) return Err("Thread error: " + joined.error());
  auto conn = std::move(joined).value();
  if (!conn) return Err(conn.error());
  auto wrapper = std::make_shared<ConnectionWrapper>(std::move(conn).value(),
                                                     ConnectionLogin{host, port, username, password, tls_mode});
  std::shared_ptr<ConnectionWrapper> old;
  {
    std::lock_guard<std::mutex> g(state->slot_lock);
    // Only the slot swap is under slot_lock; an operation that already took a reference to the old
    // wrapper keeps it alive.
    old = std::exchange(state->connection, std::move(wrapper));
  }
  old.reset();  // no goodbye to the replaced server; it closes once unused
  // The stamp is refreshed before the monitor is armed, so the first tick cannot count an old
  // stamp as idle time and drop the connection just made.
  state->last_activity.store(unix_now_secs());
  arm_inactivity_monitor(state.ptr, app);
  return std::string("Connected successfully");
}

Result<void> disconnect_ftp(Managed<FtpState> state) {
  // Clearing the flag first makes the monitor's next tick end its chain instead of scheduling
  // another.
  state->monitor_running.store(false);
  std::shared_ptr<ConnectionWrapper> taken;
  {
    std::lock_guard<std::mutex> g(state->slot_lock);
    taken = std::move(state->connection);
    state->connection.reset();
  }
  if (taken) {
    // QUIT is sent under the wrapper's own lock, so it waits until an operation using this
    // connection lets go.
    std::lock_guard<std::mutex> g(taken->lock());
    taken->connection().session->quit();
  }
  taken.reset();
  native_log("🔌", "Disconnected");
  return Ok();
}

bool is_connected(Managed<FtpState> state) {
  std::lock_guard<std::mutex> g(state->slot_lock);
  return state->connection != nullptr;
}

// Sends nothing to the server: moving the stamp only postpones the monitor's drop.
void keep_alive(Managed<FtpState> state) { state->last_activity.store(unix_now_secs()); }

// The login arguments are taken and left unused: the batch reconnects with the
// connection's own login, so a form edited since the connect cannot send this
// server's password elsewhere, nor move the batch to another server.
Result<void> run_upload(std::uint64_t job_id, std::string local_path, std::string remote_target, bool is_directory,
                        std::string conflict_action, double speed_limit_mbps, Managed<FtpState> state,
                        Managed<UploadState> upload_state, App app) {
  native_log("📤", "Uploading: " + local_path + " -> " + remote_target + " (Action: " + conflict_action +
                      ", Limit: " + shortest(speed_limit_mbps) + " Mbps)");
  // The limit goes into the shared atomic that update_live_speed_limit also writes, so a change
  // made mid-batch reaches it. Unlike a download start, this start reads the generation without
  // moving it.
  auto limit = mbps_to_bytes_per_sec(speed_limit_mbps);
  upload_state->upload_limit.store(limit);
  upload_state->cancel_flag.store(false);
  auto generation = upload_state->session_counter.load();
  // The reference is taken before the task starts, so the batch keeps its wrapper even if the slot
  // is replaced or emptied meanwhile.
  auto wrapper = take_connection_ref(*state);
  if (!wrapper) return Err(wrapper.error());

  BatchRequest req{local_path, remote_target, is_directory, conflict_action, job_id};
  auto ftp = state.ptr;
  auto up = upload_state.ptr;
  auto w = *wrapper;
  auto job = app.runtime().spawn_blocking(
      [req, w, ftp, up, app, generation, limit]() { return run_batch(req, w, ftp, up, app, generation, limit); });
  auto joined = job.join();
  state->last_activity.store(unix_now_secs());
  if (!joined) return Err("Thread join error: " + joined.error());
  auto result = std::move(joined).value();
  if (!result) return Err(result.error());
  native_log("✅", "Batch complete");
  return Ok();
}

Result<void> upload_file_ftp(std::string local_path, std::string remote_target, bool is_directory,
                             std::string conflict_action, std::string /*host*/, std::uint16_t /*port*/,
                             std::string /*username*/, std::string /*password*/, std::string /*tls_mode*/,
                             double speed_limit_mbps, std::optional<Json> batch, Managed<FtpState> state,
                             Managed<UploadState> upload_state, App app) {
  Json request = Json::object();
  request["localPath"] = local_path;
  request["remoteTarget"] = remote_target;
  request["isDirectory"] = is_directory;
  // The job is registered with the request fields before any transfer, and a failure there uploads
  // nothing. The host, port, login and mode arguments are never read.
  auto id = core::begin_job(app, "upload", std::move(request), batch, "Upload cancelled by user");
  if (!id) return Err(id.error());
  core::JobScope job(app, *id);
  return job.finish(run_upload(job.id(), std::move(local_path), std::move(remote_target), is_directory,
                               std::move(conflict_action), speed_limit_mbps, state, upload_state, app),
                    "cancelled");
}

void cancel_upload(Managed<UploadState> upload_state, App app) {
  native_log("🛑", "Cancel requested");
  // nothing more of a batch starts, whichever page carries it on
  app.jobs().stop_batches();
  cancel_transfers(upload_state->cancel_flag, upload_state->session_counter);
}

void update_live_speed_limit(std::string limit_type, double speed_limit_mbps, Managed<UploadState> upload_state) {
  // A limit_type other than "upload" or "download" changes nothing and logs nothing.
  auto bps = mbps_to_bytes_per_sec(speed_limit_mbps);
  if (limit_type == "upload") {
    upload_state->upload_limit.store(bps);
    native_log("🔄", "Live Upload limit updated to " + shortest(speed_limit_mbps) + " Mbps");
  } else if (limit_type == "download") {
    upload_state->download_limit.store(bps);
    native_log("🔄", "Live Download limit updated to " + shortest(speed_limit_mbps) + " Mbps");
  }
}

}  // namespace

void register_commands(core::CommandTable& table) {
  using core::command;
  using core::Run;
  // Each row's names follow the order of its function's parameters; only cancel_upload and
  // update_live_speed_limit are registered as Sync.
  table.add(command("connect_ftp", Run::Async, {"host", "port", "username", "password", "tlsMode", "state", "app"},
                    &connect_ftp));
  table.add(command("disconnect_ftp", Run::Async, {"state"}, &disconnect_ftp));
  table.add(command("is_connected", Run::Async, {"state"}, &is_connected));
  table.add(command("keep_alive", Run::Async, {"state"}, &keep_alive));
  table.add(command("upload_file_ftp", Run::Async,
                    {"localPath", "remoteTarget", "isDirectory", "conflictAction", "host", "port", "username",
                     "password", "tlsMode", "speedLimitMbps", "batch", "state", "uploadState", "app"},
                    &upload_file_ftp));
  table.add(command("cancel_upload", Run::Sync, {"uploadState", "app"}, &cancel_upload));
  table.add(command("update_live_speed_limit", Run::Sync, {"limitType", "speedLimitMbps", "uploadState"},
                    &update_live_speed_limit));
  register_file_commands(table);
}

}  // namespace kestrelbay::upload
