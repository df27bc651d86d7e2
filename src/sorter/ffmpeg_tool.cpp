#include "sorter/ffmpeg_tool.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "common/os_error.hpp"
#include "sorter/work_gate.hpp"

namespace kestrelbay::sorter {
namespace fs = std::filesystem;
namespace {

// A frame grab decodes at most a second or two of video; a stream copy of a
// long clip reads the whole file, so it gets far longer.
constexpr std::chrono::seconds kPreviewTimeout{60};
constexpr std::chrono::minutes kTrimTimeout{30};

WorkGate& preview_gate() {
  static WorkGate gate(ffmpeg_preview_slots());
  return gate;
}

}  // namespace

std::size_t ffmpeg_preview_slots() {
  // ffmpeg decodes with several threads itself; a few children fill the machine.
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores / 2, 2, 4);
}

Result<fs::path> locate_ffmpeg(const core::App& app) {
  auto dir = app.resource_dir();
  if (!dir) return Err(dir.error());
  std::error_code ec;
  fs::path abs = fs::absolute(*dir, ec);
  if (ec) return Err(os_error_text(ec));
  return abs / "ffmpeg";
}

Result<void> check_ffmpeg_input(const std::string& path) {
  // A leading "/" rules out both an option ("-...") and a protocol ("name:").
  if (path.empty() || path.front() != '/') return Err(path + ": not an absolute file path");
  if (path.find('\0') != std::string::npos) return Err("input path holds a NUL byte");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err(path + ": " + last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(path + ": not a regular file");
  return Ok();
}

Result<platform::ProcessOutput> run_ffmpeg(const fs::path& program, std::vector<std::string> args, ToolUse use) {
  platform::ProcessRequest req;
  req.program = program;
  req.args = std::move(args);
  if (use == ToolUse::Preview) {
    req.timeout = kPreviewTimeout;
    auto pass = preview_gate().enter();
    return platform::process_runner().run(req);
  }
  req.timeout = kTrimTimeout;
  return platform::process_runner().run(req);
}

}  // namespace kestrelbay::sorter
