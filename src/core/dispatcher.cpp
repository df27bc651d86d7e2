/*
 * Builds the reply texts for bad arguments and unknown commands, the table of command rows, and
 * the dispatcher that runs a row's body for one page call. Synchronous rows run on the calling
 * thread. Asynchronous ones run on the runtime's pool, and their reply is handed back through the
 * window host's dispatch. Exceptions from a body become an error reply.
 */
#include "core/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestrelbay::core {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

void CommandTable::add(CommandRow row) {
  std::string name = row.name;
  // The name is copied before the row is moved into the map, so it can still be logged and
  // appended to order_.
  if (!rows_.emplace(name, std::move(row)).second) {
    std::fprintf(stderr, "command %s is registered twice\n", name.c_str());
    std::abort();
  }
  order_.push_back(std::move(name));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

Dispatcher::Dispatcher(App app, std::shared_ptr<const CommandTable> table)
    : app_(std::move(app)), table_(std::move(table)) {}

namespace {
Reply run_body(const CommandRow& row, const App& app, const std::variant<Json, std::string>& payload) {
  const Json* args = std::holds_alternative<Json>(payload) ? &std::get<Json>(payload) : nullptr;
  CallContext ctx{app, row.name, args};
  try {
    return row.body(ctx);
  } catch (...) {
    // A throwing body answers its own call; nothing else is affected.
    return Err(describe_panic(next_task_id(), std::current_exception()));
  }
}
}  // namespace

bool Dispatcher::dispatch(Invocation inv) const {
  const CommandRow* row = table_->find(inv.command);
  if (!row) return false;
  if (row->run == Run::Sync) {
    inv.resolve(run_body(*row, app_, inv.payload));
    return true;
  }
  // No queue: every asynchronous call gets a thread of the growable pool at once.
  app_.runtime().pool().submit([row, app = app_, inv = std::move(inv)]() mutable {
    // The reply sits behind a shared pointer because the main-thread closure is not mutable and
    // could not otherwise move it into resolve.
    auto reply = std::make_shared<Reply>(run_body(*row, app, inv.payload));
    app.window().dispatch([resolve = std::move(inv.resolve), reply] { resolve(std::move(*reply)); });
  });
  return true;
}

}  // namespace kestrelbay::core
