#pragma once
// The browser sign-in comes back to a fixed loopback address; this receiver
// waits for that one request and hands its target (which carries the tokens) to
// the page. The target is never logged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// The second word of the first line, decoded lossily; "" with fewer than two words.
std::string request_target(std::string_view bytes);
// Whether a target's query names the keys token, access and email.
bool carries_sign_in(std::string_view target);
// Whether a GET target is the browser coming back: any target with a query but
// the favicon's. Tokens or not, it ends the wait.
bool ends_sign_in(std::string_view target);
std::string_view oauth_reply_page();
std::string_view oauth_not_completed_page();

Result<std::string> run_oauth_loopback(std::string_view auth_url, const OpenUrl& open,
                                       const LoopbackOptions& options = {});
Result<std::string> start_oauth_loopback(core::App app, std::string auth_url);
// Ends every running start_oauth_loopback with kSignInCancelled and frees the port.
void cancel_oauth_loopback();

}  // namespace kestrelbay::calendar_availability
