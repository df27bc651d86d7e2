/*
 * Turns messages from the web view into command calls and sends the replies back as text. receive
 * accepts only the program's own page origin and parses the JSON message, which may carry a base64
 * body. It sends "plugin:" commands to the plug-in set and every other command to the dispatcher.
 * Each call gets a resolver that writes {"ok":...} or {"err":...}, runs on the main thread,
 * answers at most once and stays silent if the page counter has moved since the call.
 */
#include "shell/channel.hpp"

#include <glib.h>

#include <optional>
#include <variant>

namespace kestrelbay::shell {

bool is_page_address(std::string_view uri) {
  std::string_view origin(kPageOrigin);
  // The origin must end the address or be followed by '/', so an address that only starts with the
  // origin text but continues otherwise is refused.
  return uri.substr(0, origin.size()) == origin && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::string reply_text(const core::Reply& reply) {
  Json out = Json::object();
  if (reply) out["ok"] = *reply;
  else out["err"] = reply.error();
  // Invalid UTF-8 in a string is replaced, so dump does not throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::optional<std::string> decode_base64(const std::string& text) {
  gsize len = 0;
  // g_base64_decode accepts junk silently; check the alphabet first.
  for (char c : text)
    if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=') return std::nullopt;
  guchar* raw = g_base64_decode(text.c_str(), &len);
  std::string out(reinterpret_cast<char*>(raw), len);
  g_free(raw);
  return out;
}

}  // namespace

CommandChannel::CommandChannel(const PluginSet& plugins, ShellContext& context, FindDispatcher dispatcher,
                               ToMain to_main)
    : plugins_(plugins),
      context_(context),
      dispatcher_(std::move(dispatcher)),
      to_main_(std::move(to_main)),
      main_thread_(std::this_thread::get_id()) {}

core::Resolver CommandChannel::resolver(Send send) const {
  // Copies the shared page counter and records its value at the time of the call.
  auto page = page_;
  const std::uint64_t asked_by = page->load();
  // Taken out on the window's thread, so whatever the backend holds for the reply
  // is let go there, answered or not.
  auto slot = std::make_shared<Send>(std::move(send));
  auto deliver = [page, asked_by, slot](const core::Reply& r) {
    // The sender is moved out and the slot cleared, so any later delivery through a copy does
    // nothing.
    Send taken = std::move(*slot);
    *slot = nullptr;
    if (!taken || page->load() != asked_by) return;  // a page that is gone is not answered
    taken(reply_text(r));
  };
  return [deliver = std::move(deliver), main = main_thread_, to_main = to_main_](core::Reply r) {
    // On the main thread the reply is delivered at once; from any other thread it is posted
    // through to_main.
    if (std::this_thread::get_id() == main) return deliver(r);
    auto shared = std::make_shared<core::Reply>(std::move(r));
    to_main([deliver, shared] { deliver(*shared); });
  };
}

// Handles messages that could not be read: a caller from another origin gets the origin error, and
// others get the format error.
void CommandChannel::receive_unreadable(std::string_view page_uri, Send send) {
  auto resolve = resolver(std::move(send));
  if (!is_page_address(page_uri)) return resolve(Err("commands are accepted only from the program's own page"));
  resolve(Err("a page call must be a JSON object with a command name"));
}

void CommandChannel::receive(std::string_view message, std::string_view page_uri, Send send) {
  auto resolve = resolver(std::move(send));
  // Commands are taken only from the program's own page.
  if (!is_page_address(page_uri)) return resolve(Err("commands are accepted only from the program's own page"));

  // Doubled keys are kept, so a record argument can refuse them.
  Json msg = parse_json_keeping_duplicates(message).value_or(Json(Json::value_t::discarded));
  // value_or with a discarded value turns a parse failure into the same format error as a wrong
  // shape.
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
    return resolve(Err("a page call must be a JSON object with a command name"));
  std::string command = msg["cmd"].get<std::string>();
  // Without args the payload is an empty object.
  std::variant<Json, std::string> payload = msg.value("args", Json::object());
  Json headers = Json::object();
  std::optional<std::string> body;
  // A binary call: the web view's message serialiser turns byte arrays into
  // index objects, so the bytes travel as base64 beside their headers.
  if (auto b = msg.find("body64"); b != msg.end()) {
    // A body64 that is not a string or not base64 text fails the whole call.
    auto bytes = b->is_string() ? decode_base64(b->get<std::string>()) : std::nullopt;
    if (!bytes) return resolve(Err("a binary page call needs its body as base64 text"));
    body = std::move(*bytes);
    headers = msg.value("headers", Json::object());
    // Headers of the wrong type become an empty object instead of failing.
    if (!headers.is_object()) headers = Json::object();
    // For dispatcher commands the decoded bytes take the place of args.
    payload = *body;
  }

  if (command.rfind("plugin:", 0) == 0) {
    auto parts = split_plugin_command(command);
    // A malformed plug-in name is reported as an unknown command.
    if (!parts) return resolve(Err(core::command_not_found_text(command)));
    PluginCall call;
    call.window = window_;
    call.plugin = parts->first;
    call.command = parts->second;
    if (body) {
      call.body = std::move(body);
      call.headers = std::move(headers);
    } else {
      call.args = std::get<Json>(payload);
      // Arguments that are not an object become an empty object for plug-ins.
      if (!call.args.is_object()) call.args = Json::object();
    }
    return plugins_.invoke(context_, call, std::move(resolve));
  }
  const core::Dispatcher* d = dispatcher_ ? dispatcher_() : nullptr;
  if (!d) return resolve(Err(core::command_not_found_text(command)));
  // The original resolver moves into the invocation, so a copy answers when dispatch returns
  // false; the copies share one slot, so only one answer goes out.
  auto resolve_copy = resolve;
  if (!d->dispatch(core::Invocation{command, std::move(payload), std::move(resolve)}))
    resolve_copy(Err(core::command_not_found_text(command)));
}

}  // namespace kestrelbay::shell
