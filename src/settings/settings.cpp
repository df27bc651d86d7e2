/*
 * Serves three synchronous page commands: the build number, the change logs from the resource
 * directory, and an append-only crash log in the config directory. Change logs are files named
 * version.extension. Each readable UTF-8 file becomes a version and content pair, sorted by
 * version text.
 */
#include "settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace kestrelbay::settings {
namespace fs = std::filesystem;

void to_json(Json& j, const ChangeLog& c) {
  j = Json::object();
  j["version"] = c.version;
  j["content"] = c.content;
}

std::string get_app_version() { return kBuildNumber; }

Result<std::vector<ChangeLog>> get_changelogs(core::App app) {
  auto resources = app.resource_dir();
  if (!resources) return Err("Failed to find resource dir: " + resources.error());

  std::error_code ec;
  fs::directory_iterator it(*resources / "changelogs", ec);
  // A missing or unreadable folder is logged as a warning and gives an empty list, not an error.
  if (ec) {
    log_line("Warning: Could not read the changelogs directory.");
    return std::vector<ChangeLog>{};
  }
  std::vector<ChangeLog> logs;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An iteration error ends the scan, and the files gathered so far are still returned.
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code sec;
    if (!fs::is_regular_file(p, sec)) continue;  // follows links
    // Only the last dot splits the name: "1.2.0.md" gives version "1.2.0".
    const std::string name = p.filename().native();
    auto dot = name.rfind('.');
    // A name without a dot, or one that is only a leading dot, has no extension.
    if (dot == std::string::npos || dot == 0) continue;
    std::string version = name.substr(0, dot);
    if (!is_valid_utf8(version)) continue;
    std::ifstream in(p, std::ios::binary);
    if (!in) continue;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) continue;
    std::string content = std::move(buf).str();
    if (!is_valid_utf8(content)) continue;
    logs.push_back({std::move(version), std::move(content)});
  }
  // Byte order, greatest first; a prefix sorts after the longer text.
  std::stable_sort(logs.begin(), logs.end(),
                   [](const ChangeLog& a, const ChangeLog& b) { return a.version > b.version; });
  // Byte order puts "9" ahead of "10".
  return logs;
}

// Every failure is silent, since the command has no result either way.
void log_frontend_error(core::App app, std::string message, std::string stack) {
  auto dir = app.config_dir();
  if (!dir) return;
  if (!ensure_private_dir(*dir)) return;
  const auto file = *dir / "frontend_crashes.log";
  // The file is created with mode 0600 and opened for append, so each write goes to the current
  // end of the file.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string record = "[Timestamp: " + std::to_string(unix_now_secs()) + "] FRONTEND CRASH\n";
  record += "Message: " + message + "\n";
  record += "Stack: " + stack + "\n";
  record += std::string(35, '-') + "\n";
  // One write per record, so the record lands whole at the end.
  const char* p = record.data();
  size_t left = record.size();
  while (left > 0) {
    // A short write resumes where it stopped, and EINTR retries; any other error stops writing.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

void register_commands(core::CommandTable& table) {
  using core::command;
  using core::Run;
  table.add(command("get_app_version", Run::Sync, {}, &get_app_version));
  table.add(command("get_changelogs", Run::Sync, {"app"}, &get_changelogs));
  table.add(command("log_frontend_error", Run::Sync, {"app", "message", "stack"}, &log_frontend_error));
}

}  // namespace kestrelbay::settings
