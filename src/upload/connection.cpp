/*
 * Opens an FTP, FTPS or SFTP session from a mode word, reopens one from a wrapper's stored login,
 * and reads the connection slot under its lock. The inactivity monitor is a timer chain on the
 * app's io context that ticks each second and empties the slot once last_activity is older than
 * idle_limit_secs. monitor_running asks the chain to go on, and monitor_alive says whether one
 * exists; both are read under monitor_mu.
 */
#include "upload/connection.hpp"

#include <boost/asio/steady_timer.hpp>

#include "common/log.hpp"
#include "upload/ftp_session.hpp"
#include "upload/sftp_session.hpp"

namespace kestrelbay::upload {

Result<ActiveConnection> perform_connection(const core::App& app, const ConnectParams& params,
                                            const std::string& tls_mode, bool* untrusted) {
  // Cleared first, so a failure that has nothing to do with the server's identity leaves it false.
  if (untrusted) *untrusted = false;
  if (tls_mode == "sftp") {
    auto dir = app.config_dir();
    if (!dir) return Err("Session error: " + dir.error());
    auto s = make_sftp_session(params, *dir / "known_hosts", untrusted);
    if (!s) return Err(s.error());
    return ActiveConnection{std::move(s).value()};
  }
  FtpSecurity sec = tls_mode == "plain" ? FtpSecurity::Plain
                    : tls_mode == "implicit" ? FtpSecurity::Implicit
                                             : FtpSecurity::Explicit;
  auto s = FtpSession::open(params, sec, tls_mode == "implicit", untrusted);
  if (!s) return Err(s.error());
  return ActiveConnection{std::unique_ptr<RemoteSession>(std::move(s).value())};
}

Result<ActiveConnection> connect_again(const ConnectionWrapper& wrapper, const FtpState& state, const core::App& app,
                                       StopCheck stop, bool* untrusted) {
  const ConnectionLogin& login = wrapper.login();
  ConnectParams params{login.host, login.port, login.username, login.password, state.timeouts, std::move(stop)};
  return perform_connection(app, params, login.tls_mode, untrusted);
}

bool reopen_if_broken(ConnectionWrapper& wrapper, const FtpState& state, const core::App& app, StopCheck stop) {
  ActiveConnection& conn = wrapper.connection();
  // False means either a healthy session or a failed reconnect. The session is replaced inside the
  // wrapper, so every holder of that wrapper uses the new one.
  if (!conn.session->broken()) return false;
  auto fresh = connect_again(wrapper, state, app, std::move(stop));
  if (!fresh) {
    native_log("⚠️", "The connection was broken off and cannot be opened again: " + fresh.error());
    return false;
  }
  conn = std::move(fresh).value();
  native_log("🔌", "The connection was broken off; connected again");
  return true;
}

Result<std::shared_ptr<ConnectionWrapper>> take_connection_ref(FtpState& state) {
  std::lock_guard<std::mutex> g(state.slot_lock);
  if (!state.connection) return Err("Not connected");
  return state.connection;
}

namespace {

void schedule_tick(std::shared_ptr<FtpState> st, core::App app) {
  auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io(), std::chrono::seconds(1));
  timer->async_wait([timer, st, app](const boost::system::error_code& ec) {
    {
      std::lock_guard<std::mutex> g(st->monitor_mu);
      if (ec || !st->monitor_running.load()) {
        st->monitor_alive = false;
        return;
      }
    }
    std::uint64_t now = unix_now_secs();
    std::uint64_t last = st->last_activity.load();
    // A clock that moved back counts as no idle time: now 100 and last 105 give 0, not a wrapped
    // huge value.
    std::uint64_t idle = now > last ? now - last : 0;
    // Strictly greater: with a limit of 300, an idle time of 300 keeps the connection and 301
    // drops it.
    if (idle > st->idle_limit_secs) {
      std::shared_ptr<ConnectionWrapper> dropped;
      {
        std::lock_guard<std::mutex> g(st->slot_lock);
        dropped = std::move(st->connection);
        st->connection.reset();
      }
      if (dropped) {
        st->monitor_running.store(false);
        native_log("⏰", "Connection timed out (5m inactivity)");
        (void)app.emit("logged-out", Json(nullptr));
      }
      // Released outside the slot lock; a running operation keeps it open.
      dropped.reset();
    }
    schedule_tick(st, app);
  });
}

}  // namespace

void arm_inactivity_monitor(const std::shared_ptr<FtpState>& state, const core::App& app) {
  // Both this and the tick work under monitor_mu. Either a pending tick sees running set and
  // continues, or it already cleared monitor_alive and a new chain starts here, so a re-arm is
  // never lost.
  std::lock_guard<std::mutex> g(state->monitor_mu);
  state->monitor_running.store(true);
  if (state->monitor_alive) return;
  state->monitor_alive = true;
  schedule_tick(state, app);
}

}  // namespace kestrelbay::upload
