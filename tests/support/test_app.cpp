#include "support/test_app.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "calendar_availability/auth_cache.hpp"
#include "upload/state.hpp"

namespace kestrelbay::testing {
namespace fs = std::filesystem;

namespace {
std::shared_ptr<const core::CommandTable> make_table(const std::function<void(core::CommandTable&)>& rows) {
  auto table = std::make_shared<core::CommandTable>();
  rows(*table);
  return table;
}
}  // namespace

TestApp::TestApp(const std::function<void(core::CommandTable&)>& rows, core::AppOptions options)
    : app_(host_, runtime_, std::move(options)), dispatcher_(app_, make_table(rows)) {
  app_.manage(std::make_shared<calendar_availability::GoogleAuthCache>());
  app_.manage(std::make_shared<upload::FtpState>());
  app_.manage(std::make_shared<upload::UploadState>());
}

TestApp::Pending TestApp::start(const std::string& command, const Json& args) {
  Pending p{std::make_shared<std::optional<core::Reply>>()};
  bool handled = dispatcher_.dispatch(
      core::Invocation{command, args, [slot = p.reply](core::Reply r) { slot->emplace(std::move(r)); }});
  if (!handled) p.reply->emplace(Err(core::command_not_found_text(command)));
  return p;
}

bool TestApp::wait(Pending& p, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    host_.drain();
    if (p.reply->has_value()) return true;
    // Replies come through the main-thread queue: a blocking wait keeps this
    // thread off the cores the transfer under test needs.
    if (!host_.wait_for_work(deadline)) {
      host_.drain();
      return p.reply->has_value();
    }
  }
}

core::Reply TestApp::call(const std::string& command, const Json& args, std::chrono::milliseconds timeout) {
  auto p = start(command, args);
  if (!wait(p, timeout)) return Err("test: no reply from " + command + " in time");
  return std::move(**p.reply);
}

core::Reply TestApp::call_bytes(const std::string& command, std::string bytes) {
  Pending p{std::make_shared<std::optional<core::Reply>>()};
  bool handled = dispatcher_.dispatch(core::Invocation{
      command, std::move(bytes), [slot = p.reply](core::Reply r) { slot->emplace(std::move(r)); }});
  if (!handled) return Err(core::command_not_found_text(command));
  if (!wait(p, std::chrono::seconds(60))) return Err("test: no reply");
  return std::move(**p.reply);
}

std::vector<Json> TestApp::events(const std::string& name) {
  host_.drain();
  std::vector<Json> out;
  for (const auto& e : host_.emitted())
    if (e.event == name) out.push_back(Json::parse(e.payload));
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kb-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kestrelbay::testing
