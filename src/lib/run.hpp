#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/window_host.hpp"

namespace kestrelbay {

struct RunOptions {
  // The process arguments, the program path first.
  std::vector<std::string> args;
  // The window host; the program's default host when null.
  core::WindowHost* host = nullptr;
  std::chrono::milliseconds minimized_reload_delay{2000};
  std::chrono::milliseconds minimized_minimize_delay{3000};
  std::optional<std::filesystem::path> resource_dir;
};

// Starts the application and runs its loop; returns the loop's exit code.
int run_app(const RunOptions& options);

// The program's entry: never returns; the process ends with the loop's exit code
// without tearing anything down.
[[noreturn]] void run();

}  // namespace kestrelbay
