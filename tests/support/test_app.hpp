#pragma once
// The application as the page sees it, headless: calls go through the real
// dispatcher and command table; replies come back through the main-thread queue.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "core/headless_host.hpp"
#include "core/runtime.hpp"

namespace kestrelbay::testing {

class TestApp {
 public:
  // Registers the managed values as start-up does (without the video port).
  // `rows` adds the rows under test, e.g. one module's register_commands, so a
  // suite builds and links only what it tests.
  explicit TestApp(const std::function<void(core::CommandTable&)>& rows, core::AppOptions options = {});

  // Invokes a command with a JSON object of arguments and waits for its one reply.
  core::Reply call(const std::string& command, const Json& args = Json::object(),
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
  core::Reply call_bytes(const std::string& command, std::string bytes);
  // Starts a call and returns at once; poll() runs main-thread work and tells
  // whether its reply arrived.
  struct Pending {
    std::shared_ptr<std::optional<core::Reply>> reply;
  };
  Pending start(const std::string& command, const Json& args);
  bool wait(Pending& p, std::chrono::milliseconds timeout);

  // The payloads of the events of one name emitted so far, after running the
  // main-thread work still queued.
  std::vector<Json> events(const std::string& name);

  core::HeadlessHost& host() { return host_; }
  core::Runtime& runtime() { return runtime_; }
  core::App& app() { return app_; }
  core::Dispatcher& dispatcher() { return dispatcher_; }

 private:
  core::HeadlessHost host_;
  core::Runtime runtime_{2};
  core::App app_;
  core::Dispatcher dispatcher_;
};

// A fresh folder under the system temp folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating missing folders.
void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);

}  // namespace kestrelbay::testing
