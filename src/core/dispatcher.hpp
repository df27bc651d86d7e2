#pragma once
// The command table and its dispatcher. A command is an ordinary function with
// typed parameters plus a row (name, argument keys in order, sync or async); the
// dispatcher derives each argument's extraction and error from the parameter type.
#include <array>
#include <cassert>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/app.hpp"
#include "core/args.hpp"

namespace kestrelbay::core {

// A parameter of this type is injected from the application's managed state.
template <class T>
struct Managed {
  using element_type_tag = T;
  std::shared_ptr<T> ptr;
  T& operator*() const { return *ptr; }
  T* operator->() const { return ptr.get(); }
};

// The managed video server port, registered by the set-up hook.
struct VideoServerPort {
  std::uint16_t value = 0;
};

enum class Run { Sync, Async };

using Reply = Result<Json>;
using Resolver = std::function<void(Reply)>;

// What the shell hands over for one page call. A byte payload (the raw body of a
// call) is accepted by no command of the table.
struct Invocation {
  std::string command;
  std::variant<Json, std::string> payload;
  Resolver resolve;
};

struct CallContext {
  const App& app;
  std::string_view command;
  const Json* args;  // nullptr when the payload was bytes
};

using CommandBody = std::function<Reply(const CallContext&)>;

struct CommandRow {
  std::string name;
  Run run;
  std::vector<std::string> keys;
  CommandBody body;
};

// "invalid args `{key}` for command `{cmd}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string command_not_found_text(std::string_view command);

// The one extraction of an argument, for commands and plug-ins alike: the value
// under key in args (nullptr for a byte payload), checked against T's kind.
template <class T>
Result<T> arg_from(const Json* args, std::string_view command, std::string_view key) {
  if (!args)
    return Err(invalid_args_text(key, command,
                                 "command " + std::string(command) +
                                     " expected a JSON object of arguments, got a byte payload"));
  const Json* value = nullptr;
  if (args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) value = &*it;
  }
  if (!value || value->is_null()) {
    if constexpr (is_optional_kind<T>::value) {
      return T{};
    } else {
      return Err(invalid_args_text(key, command,
                                   "command " + std::string(command) + " missing required key " + std::string(key)));
    }
  }
  auto v = ArgKind<T>::from_json(*value);
  if (!v) return Err(invalid_args_text(key, command, v.error()));
  return v;
}

namespace detail {

template <class P>
using Bare = std::remove_cv_t<std::remove_reference_t<P>>;

template <class T>
struct is_managed : std::false_type {};
template <class T>
struct is_managed<Managed<T>> : std::true_type {};

template <class P>
Result<Bare<P>> take_arg(const CallContext& ctx, const std::string& key) {
  using T = Bare<P>;
  if constexpr (std::is_same_v<T, App>) {
    return ctx.app;
  } else if constexpr (is_managed<T>::value) {
    using S = typename T::element_type_tag;
    auto state = ctx.app.try_state<S>();
    if (!state)
      return Err("state not managed for field `" + key + "` on command `" + std::string(ctx.command) +
                 "`");
    return T{std::move(state)};
  } else {
    return arg_from<T>(ctx.args, ctx.command, key);
  }
}

template <class T, class = void>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class F, class... A, std::size_t... I>
Reply call_with(const CallContext& ctx, const std::vector<std::string>& keys, const F& fn,
                std::index_sequence<I...>) {
  // Taken one after another in declared order; the first failure decides.
  std::tuple<std::optional<Bare<A>>...> taken;
  std::optional<std::string> failure;
  auto take_one = [&](auto index, auto& slot) {
    if (failure) return;
    using P = std::tuple_element_t<decltype(index)::value, std::tuple<A...>>;
    auto v = take_arg<P>(ctx, keys[decltype(index)::value]);
    if (!v) failure = v.error();
    else slot.emplace(std::move(v).value());
  };
  (take_one(std::integral_constant<std::size_t, I>{}, std::get<I>(taken)), ...);
  (void)take_one;  // unused for commands without arguments
  if (failure) return Err(*failure);
  using R = std::invoke_result_t<F, A...>;
  if constexpr (std::is_void_v<R>) {
    fn(std::move(*std::get<I>(taken))...);
    return Json(nullptr);
  } else {
    if constexpr (is_result<Bare<R>>::value) {
      auto r = fn(std::move(*std::get<I>(taken))...);
      if (!r) return Err(r.error());
      if constexpr (std::is_void_v<typename Bare<R>::value_type>) return Json(nullptr);
      else return Json(std::move(r).value());
    } else {
      return Json(fn(std::move(*std::get<I>(taken))...));
    }
  }
}

}  // namespace detail

// One row of the table. Keys name the parameters in order; injected parameters
// (App, Managed<T>) keep their key ("app", "state", ...) for readability.
template <class R, class... A>
CommandRow command(std::string name, Run run, std::array<const char*, sizeof...(A)> keys,
                   R (*fn)(A...)) {
  std::vector<std::string> key_list;
  for (const char* k : keys) {
    assert(k != nullptr && "one key per parameter");
    key_list.emplace_back(k);
  }
  CommandBody body = [fn, key_list](const CallContext& ctx) -> Reply {
    return detail::call_with<R (*)(A...), A...>(ctx, key_list, fn, std::index_sequence_for<A...>{});
  };
  return CommandRow{std::move(name), run, key_list, std::move(body)};
}

class CommandTable {
 public:
  // Adding a name twice is a programming error.
  void add(CommandRow row);
  const CommandRow* find(std::string_view name) const;
  // Names in the order they were added.
  const std::vector<std::string>& names() const { return order_; }
  std::size_t size() const { return order_.size(); }

 private:
  std::map<std::string, CommandRow, std::less<>> rows_;
  std::vector<std::string> order_;
};

class Dispatcher {
 public:
  Dispatcher(App app, std::shared_ptr<const CommandTable> table);

  // Called on the main thread for every page call. Returns false when the name is
  // not in the table (the caller answers with command_not_found_text); otherwise
  // exactly one reply reaches inv.resolve, on the main thread.
  bool dispatch(Invocation inv) const;

  const CommandTable& table() const { return *table_; }
  const App& app() const { return app_; }

 private:
  App app_;
  std::shared_ptr<const CommandTable> table_;
};

}  // namespace kestrelbay::core
