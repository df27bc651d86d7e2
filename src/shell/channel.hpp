#pragma once
// The page's command channel, free of any window backend: one message in (the
// JSON text the page posted and the address of the page that posted it), routed
// to the command table or to a plug-in, and one reply text back. A backend only
// hands it the message and the page's address, and sends the reply it gets.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {

inline constexpr const char* kPageScheme = "kestrelbay";
inline constexpr const char* kPageOrigin = "kestrelbay://localhost";

// Whether an address lies on the program's own origin.
bool is_page_address(std::string_view uri);

// The reply a page gets: {"ok": value} or {"err": text}, which the page's native
// module unpacks.
std::string reply_text(const core::Reply& reply);

class CommandChannel {
 public:
  // Hands the reply text back to the page that asked; called at most once, on the
  // window's thread. Never called when that page went away first.
  using Send = std::function<void(const std::string& reply)>;
  // Runs work on the window's thread.
  using ToMain = std::function<void(std::function<void()>)>;
  // The table the page's commands go to; null until start-up attaches it.
  using FindDispatcher = std::function<const core::Dispatcher*()>;

  // The channel is made on the window's thread, which is where replies go.
  CommandChannel(const PluginSet& plugins, ShellContext& context, FindDispatcher dispatcher, ToMain to_main);

  // The window whose page the calls come from (the capability is checked per window).
  void set_window(std::string label) { window_ = std::move(label); }

  // One call from the page at page_uri.
  void receive(std::string_view message, std::string_view page_uri, Send send);
  // A message the web view could not hand over as text.
  void receive_unreadable(std::string_view page_uri, Send send);

  // The page was replaced (a new document or a closed window): replies still owed
  // to the old one are dropped.
  void page_replaced() { page_->fetch_add(1); }

 private:
  core::Resolver resolver(Send send) const;

  const PluginSet& plugins_;
  ShellContext& context_;
  FindDispatcher dispatcher_;
  ToMain to_main_;
  std::thread::id main_thread_;
  std::string window_ = "main";
  std::shared_ptr<std::atomic<std::uint64_t>> page_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace kestrelbay::shell
