#pragma once
// Opening a session of the chosen kind, the access rule of the connection slot
// and the inactivity monitor.
#include <memory>
#include <string>

#include "common/result.hpp"
#include "core/app.hpp"
#include "upload/state.hpp"

namespace kestrelbay::upload {

// Blocks; run it in the blocking pool. "plain", "sftp", else FTPS ("implicit" is
// implicit TLS, every other word explicit AUTH TLS). `untrusted`, when given, is
// set when the server was refused for its identity: a certificate that does not
// verify, or an SSH host key other than the known one.
Result<ActiveConnection> perform_connection(const core::App& app, const ConnectParams& params,
                                            const std::string& tls_mode, bool* untrusted = nullptr);

// A new session to the server the wrapper was opened on, with its own login.
Result<ActiveConnection> connect_again(const ConnectionWrapper& wrapper, const FtpState& state, const core::App& app,
                                       StopCheck stop, bool* untrusted = nullptr);

// A session given up mid-message (a cancel whose grace ran out, a link lost in
// a cut back) fails every later request: an upload batch replaces it by a new
// connection to the wrapper's own server before its first attempt. Only with
// the connection lock held. True when it reconnected; a failed connect leaves
// the old session, and the batch meets its failure and retries as before.
bool reopen_if_broken(ConnectionWrapper& wrapper, const FtpState& state, const core::App& app,
                      StopCheck stop = nullptr);

// The look at the slot: a new reference to the wrapper, or "Not connected".
Result<std::shared_ptr<ConnectionWrapper>> take_connection_ref(FtpState& state);

// Sets monitor_running and starts the state's monitor task unless one is alive.
void arm_inactivity_monitor(const std::shared_ptr<FtpState>& state, const core::App& app);

}  // namespace kestrelbay::upload
