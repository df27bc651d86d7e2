#pragma once
// The browser sign-in comes back to a fixed loopback address; this receiver
// waits for that one request and hands its target (which carries the tokens) to
// the page. Any local program can reach the port, so only a request that
// carries the sign-in's own state ends the wait; the port stays held until
// then. The target is never logged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd.hpp"
#include "common/result.hpp"
#include "core/app.hpp"

namespace kestrelbay::calendar_availability {

using OpenUrl = std::function<Result<void>(std::string_view)>;

// Managed-state seam for the URL opener; without it the system's default
// handler opens the address.
struct UrlOpener {
  OpenUrl open;
};

struct LoopbackOptions {
  std::uint16_t port = 3456;
  std::chrono::milliseconds deadline = std::chrono::minutes(5);
  // How long one connection may take to send its request line.
  std::chrono::milliseconds read_deadline = std::chrono::seconds(5);
  // Told why no browser could be opened; the receiver then keeps waiting for a
  // sign-in the user opens by hand. Without it that failure ends the call.
  std::function<void(const std::string&)> open_failed;
  // Readable once the user gives up the sign-in; -1 for none.
  int cancel_fd = -1;
};

// The error of a wait the user cancelled.
inline constexpr std::string_view kSignInCancelled = "Sign-in cancelled.";

// Why no browser was started where no private forwarding page could be written.
inline constexpr std::string_view kNoPrivatePage =
    "no private folder could take the page that keeps its address from other users of this computer";

// The error of a sign-in address the receiver could not tie its return to.
inline constexpr std::string_view kNoSignInState = "The sign-in address carries no state";

// The second word of the first line, decoded lossily; "" with fewer than two words.
std::string request_target(std::string_view bytes);
// The decoded value of the first `key` of the query of an address or request
// target (the fragment is not part of it); nullopt when the query has none.
std::optional<std::string> query_value(std::string_view url, std::string_view key);
// Whether a target's query names the keys token, access and email.
bool carries_sign_in(std::string_view target);
// Whether a target is the return of the sign-in whose state is `state`: its
// query's state is that one. Compared in a time that does not tell how much of
// it a guess got right. Only such a return with tokens ends the wait.
bool returns_sign_in(std::string_view target, std::string_view state);
std::string_view oauth_reply_page();

// A page in a fresh folder only this user can enter (mode 0700, the file 0600)
// that sends the browser on to the sign-in address. The browser is handed the
// page rather than the address, so the address's state never stands on a
// command line any user of the machine can read. Removed with the object; the
// folder's lock, held while the page lives, tells a later sign-in that a folder
// left behind by a program that was killed is free to remove.
class ForwardPage {
 public:
  // Made under $XDG_RUNTIME_DIR when that is this user's private folder, else
  // in the temporary folder ($TMPDIR, else /tmp), else in the user's own cache
  // folder ($XDG_CACHE_HOME, else ~/.cache); nullopt when none of them takes
  // it (full, or not this user's to write to). Removes, first, the pages of
  // earlier sign-ins whose program is gone.
  static std::optional<ForwardPage> make(std::string_view url);
  ForwardPage(ForwardPage&& other) noexcept;
  ForwardPage& operator=(ForwardPage&&) = delete;
  ~ForwardPage();
  // The file:// address of the page.
  std::string uri() const;
  const std::string& path() const { return file_; }

 private:
  ForwardPage() = default;
  static std::optional<ForwardPage> try_in(const std::string& base, std::string_view html);
  std::string dir_, file_;
  UniqueFd folder_;  // the folder, locked
};
std::string_view oauth_not_completed_page();

// Binds 127.0.0.1 and, where the machine has IPv6, [::1] on the port (the
// address names localhost, which a browser may reach either way), opens the
// address through a ForwardPage and waits for the return carrying the
// address's state and tokens. Where no such page can be written the browser is
// not started with the address (its state would stand on a command line):
// open_failed is told kNoPrivatePage and the wait goes on for the address
// opened by hand; without open_failed the call ends with that error. A return
// with the state but no tokens (a refused sign-in, or someone who learnt the
// state) is answered and the wait goes on, both listeners bound, so the real
// return still reaches the program.
Result<std::string> run_oauth_loopback(std::string_view auth_url, const OpenUrl& open,
                                       const LoopbackOptions& options = {});
Result<std::string> start_oauth_loopback(core::App app, std::string auth_url);
// Ends every running start_oauth_loopback with kSignInCancelled and frees the port.
void cancel_oauth_loopback();

}  // namespace kestrelbay::calendar_availability
