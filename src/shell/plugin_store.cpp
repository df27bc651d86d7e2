// The page's key-value settings stores: JSON files in the configuration folder,
// each replaced atomically on every change so a crash leaves the old or new file.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {
namespace {

namespace fs = std::filesystem;

// One loaded store: path is its file, data the current contents, and defaults the values given at
// load, which reset restores.
struct Store {
  fs::path path;
  Json data = Json::object();
  Json defaults = Json::object();
  fs::path config_folder;  // created private before the first save
};

// Open stores keyed by resource id; one mutex covers the map and the contents of every store.
struct Stores {
  std::mutex mu;
  std::map<std::uint32_t, Store> by_rid;
};

Stores& stores() {
  static Stores s;
  return s;
}

// A store's name stays inside the configuration folder.
Result<fs::path> store_path(ShellContext& ctx, const std::string& name) {
  // For example, "settings.json" and "a/b.json" pass, while "", "/etc/x" and "a/../b" are
  // rejected, since any ".." part fails.
  fs::path rel(name);
  if (name.empty() || rel.is_absolute()) return Err("invalid store path " + name + ": it must be a file name");
  for (const auto& part : rel)
    if (part == "..") return Err("invalid store path " + name + ": it must stay in the configuration folder");
  auto dir = ctx.app->config_dir();
  if (!dir) return Err(dir.error());
  return *dir / rel;
}

Result<Json> read_store_file(const fs::path& path) {
  std::error_code ec;
  // A missing file is an empty store, not an error.
  if (!fs::exists(path, ec)) return Json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("failed to read store " + path.string() + ": " + os_error_text(errno));
  std::ostringstream s;
  s << in.rdbuf();
  // Parsing without exceptions marks bad JSON as discarded; a valid array or number still fails
  // the object check.
  Json j = Json::parse(s.str(), nullptr, false);
  // A damaged file is reported and left as it is; nothing overwrites it.
  if (j.is_discarded() || !j.is_object())
    return Err("failed to read store " + path.string() + ": the file is not a JSON object");
  return j;
}

Result<void> save(const Store& store) {
  // The folder is made private only when a config folder was known at load.
  if (!store.config_folder.empty())
    if (auto r = ensure_private_dir(store.config_folder); !r) return Err("failed to save store: " + r.error());
  std::error_code ec;
  // Nested store names such as "a/b.json" need their subfolder; an existing one is fine.
  fs::create_directories(store.path.parent_path(), ec);
  if (ec) return Err("failed to save store: " + os_error_text(ec));
  // Written pretty-printed, with a two-space indent.
  auto r = write_file_atomic(store.path, store.data.dump(2));
  if (!r) return Err("failed to save store: " + r.error());
  return Ok();
}

Result<std::uint32_t> rid_arg(const PluginCall& call) { return plugin_arg<std::uint32_t>(call, "rid"); }

using StoreBody = std::function<core::Reply(Store&, const PluginCall&)>;

// Commands on a loaded store run in the pool under the stores' lock.
PluginHandler on_store(StoreBody body) {
  // The body runs with the lock held, including any save to disk, so all store commands wait for
  // one another; an unknown rid is an error.
  return in_pool([body = std::move(body)](ShellContext&, const PluginCall& call) -> core::Reply {
    auto rid = rid_arg(call);
    if (!rid) return Err(rid.error());
    std::lock_guard lock(stores().mu);
    auto it = stores().by_rid.find(*rid);
    if (it == stores().by_rid.end()) return Err("store resource " + std::to_string(*rid) + " is not open");
    return body(it->second, call);
  });
}

Result<std::string> key_arg(const PluginCall& call) { return text_arg(call, "key"); }

}  // namespace

Plugin store_plugin() {
  Plugin p{"store", {}};
  auto& c = p.commands;
  c["load"] = in_pool({"path"}, [](ShellContext& ctx, const PluginCall& call, const std::string& name) -> core::Reply {
    auto path = store_path(ctx, name);
    if (!path) return Err(path.error());
    std::lock_guard lock(stores().mu);
    // Loading the same file twice returns the first resource id; the second call's defaults and
    // the disk contents are then ignored.
    for (const auto& [rid, s] : stores().by_rid)
      if (s.path == *path) return Json(rid);
    auto data = read_store_file(*path);
    if (!data) return Err(data.error());
    auto folder = ctx.app->config_dir();
    // A missing config folder leaves config_folder empty, so save skips the private-folder step.
    Store s{*path, std::move(*data), Json::object(), folder ? *folder : fs::path()};
    if (auto o = call.args.find("options"); o != call.args.end() && o->is_object())
      if (auto d = o->find("defaults"); d != o->end() && d->is_object()) s.defaults = *d;
    // Defaults fill only the keys absent from the file: file {"a":1} with defaults {"a":0,"b":2}
    // gives {"a":1,"b":2}. Nothing is written until the next change or save.
    for (const auto& [k, v] : s.defaults.items())
      if (!s.data.contains(k)) s.data[k] = v;
    auto rid = next_resource_id();
    stores().by_rid.emplace(rid, std::move(s));
    return Json(rid);
  });
  c["get_store"] = in_pool({"path"}, [](ShellContext& ctx, const PluginCall&, const std::string& name) -> core::Reply {
    auto path = store_path(ctx, name);
    if (!path) return Err(path.error());
    std::lock_guard lock(stores().mu);
    for (const auto& [rid, s] : stores().by_rid)
      if (s.path == *path) return Json(rid);
    // Answers null when that file has not been loaded.
    return Json(nullptr);
  });
  c["get"] = on_store([](Store& s, const PluginCall& call) -> core::Reply {
    auto key = key_arg(call);
    if (!key) return Err(key.error());
    auto it = s.data.find(*key);
    // The flag tells a missing key apart from a stored null: [null,false] versus [null,true].
    if (it == s.data.end()) return Json::array({nullptr, false});
    return Json::array({*it, true});
  });
  c["has"] = on_store([](Store& s, const PluginCall& call) -> core::Reply {
    auto key = key_arg(call);
    if (!key) return Err(key.error());
    return s.data.contains(*key);
  });
  c["set"] = on_store([](Store& s, const PluginCall& call) -> core::Reply {
    auto key = key_arg(call);
    if (!key) return Err(key.error());
    // A copy is kept so that a failed save can restore memory to match the unchanged file.
    Json before = s.data;
    // A missing value argument stores null.
    s.data[*key] = call.args.value("value", Json(nullptr));
    if (auto r = save(s); !r) {
      s.data = std::move(before);  // memory and disk stay the same
      return Err(r.error());
    }
    return Json(nullptr);
  });
  c["delete"] = on_store([](Store& s, const PluginCall& call) -> core::Reply {
    auto key = key_arg(call);
    if (!key) return Err(key.error());
    // Deleting a missing key answers false and writes nothing.
    if (!s.data.contains(*key)) return false;
    Json before = s.data;
    s.data.erase(*key);
    if (auto r = save(s); !r) {
      s.data = std::move(before);
      return Err(r.error());
    }
    return true;
  });
  auto replace_all = [](bool with_defaults) {
    return on_store([with_defaults](Store& s, const PluginCall&) -> core::Reply {
      Json before = s.data;
      // clear empties the store; reset replaces it with the defaults from load, dropping any keys
      // added since.
      s.data = with_defaults ? s.defaults : Json::object();
      if (auto r = save(s); !r) {
        s.data = std::move(before);
        return Err(r.error());
      }
      return Json(nullptr);
    });
  };
  c["clear"] = replace_all(false);
  c["reset"] = replace_all(true);
  c["keys"] = on_store([](Store& s, const PluginCall&) -> core::Reply {
    Json out = Json::array();
    // The order follows the Json object's iteration; keys, values and entries all use that same
    // order.
    for (const auto& [k, v] : s.data.items()) out.push_back(k);
    return out;
  });
  c["values"] = on_store([](Store& s, const PluginCall&) -> core::Reply {
    Json out = Json::array();
    for (const auto& [k, v] : s.data.items()) out.push_back(v);
    return out;
  });
  c["entries"] = on_store([](Store& s, const PluginCall&) -> core::Reply {
    Json out = Json::array();
    for (const auto& [k, v] : s.data.items()) out.push_back(Json::array({k, v}));
    return out;
  });
  c["length"] = on_store([](Store& s, const PluginCall&) -> core::Reply { return s.data.size(); });
  c["save"] = on_store([](Store& s, const PluginCall&) -> core::Reply {
    KB_TRY(save(s));
    return Json(nullptr);
  });
  c["reload"] = on_store([](Store& s, const PluginCall&) -> core::Reply {
    // Replaces memory with the file's contents without applying defaults, and a missing file gives
    // an empty store; a damaged file fails and leaves memory as it was.
    auto data = read_store_file(s.path);
    if (!data) return Err(data.error());
    s.data = std::move(*data);
    return Json(nullptr);
  });
  return p;
}

Plugin resources_plugin() {
  Plugin p{"resources", {}};
  p.commands["close"] = in_pool([](ShellContext&, const PluginCall& call) -> core::Reply {
    // Watches are tried first, then stores; an unknown rid still answers null. close_watch has
    // released its lock before the stores' lock is taken.
    auto rid = rid_arg(call);
    if (!rid) return Err(rid.error());
    if (close_watch(*rid)) return Json(nullptr);
    std::lock_guard lock(stores().mu);
    stores().by_rid.erase(*rid);
    return Json(nullptr);
  });
  return p;
}

}  // namespace kestrelbay::shell
