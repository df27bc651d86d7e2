#pragma once
// The ffmpeg program that ships beside the executable, shared by the clip
// previews, the raw fallback and the trimmer.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/app.hpp"
#include "platform/process_runner.hpp"

namespace kestrelbay::sorter {

// "ffmpeg" in the resource folder (the executable's own); never a PATH search.
Result<std::filesystem::path> locate_ffmpeg(const core::App& app);

// ffmpeg reads its input argument as a URL or an option as readily as a file, so
// only an absolute path to an existing regular file is handed to it. The error
// reads like ffmpeg's own: "{path}: {reason}".
Result<void> check_ffmpeg_input(const std::string& path);

// Runs the tool. Clip frames and raw renders wait for one of a few slots, so a
// page full of clips never starts dozens of decoders at once.
enum class ToolUse { Preview, Trim };
Result<platform::ProcessOutput> run_ffmpeg(const std::filesystem::path& program, std::vector<std::string> args,
                                           ToolUse use);

// How many preview children may run at once.
std::size_t ffmpeg_preview_slots();

}  // namespace kestrelbay::sorter
