#include "sorter/video_trimmer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>

#include "common/no_replace.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "sorter/ffmpeg_tool.hpp"
#include "sorter/file_ops.hpp"

namespace kestrelbay::sorter {
namespace fs = std::filesystem;
namespace {

struct TrimName {
  std::string stem, ext;
};

TrimName trim_name_of(const fs::path& input) {
  fs::path name = input.filename();
  std::string ext = name.extension().string();
  if (!ext.empty()) ext.erase(0, 1);  // the dot
  return {name.stem().string(), ext};
}

bool exists_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Creates an empty hidden file beside the output, with the clip's extension so
// ffmpeg picks the same container. Its name is ours alone until the rename.
Result<fs::path> reserve_work_file(const fs::path& parent, const TrimName& name) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
    fs::path p = parent / ("." + name.stem + "_trimmed." + tag + ".part." + name.ext);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST) return Err(last_os_error());
  }
  return Err(os_error_text(EEXIST));
}

}  // namespace

std::string number_text(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::to_string(v);
  return std::string(buf, r.ptr);
}

fs::path trimmed_name(const fs::path& input, unsigned counter) {
  TrimName n = trim_name_of(input);
  std::string leaf = counter < 2 ? n.stem + "_trimmed." + n.ext
                                 : n.stem + "_trimmed_" + std::to_string(counter) + "." + n.ext;
  return input.parent_path() / leaf;
}

Result<std::string> trim_video(const core::App& app, const std::string& input_path, double start_time,
                               double end_time) {
  const fs::path input(input_path);
  const fs::path parent = input.parent_path();
  double duration = end_time - start_time;
  if (!(duration > 0)) return Err("Invalid trim duration. End time must be after start time.");

  auto tool = locate_ffmpeg(app);
  if (!tool) return Err("Failed to initialize FFmpeg sidecar: " + tool.error());
  if (auto ok = check_ffmpeg_input(input_path); !ok) return Err("FFmpeg error: " + ok.error());

  const TrimName name = trim_name_of(input);
  auto work = reserve_work_file(parent, name);
  if (!work) return Err("FFmpeg error: " + path_to_utf8(trimmed_name(input, 0)) + ": " + work.error());

  auto out = run_ffmpeg(*tool,
                        {"-y", "-ss", number_text(start_time), "-i", input_path, "-t", number_text(duration), "-c",
                         "copy", work->string()},
                        ToolUse::Trim);
  if (!out) {
    ::unlink(work->c_str());
    return Err("Failed to execute FFmpeg: " + out.error());
  }
  if (!out->succeeded()) {
    ::unlink(work->c_str());
    std::string text = utf8_lossy(out->err);
    if (out->timed_out) text += (text.empty() ? "" : "\n") + std::string("ffmpeg did not finish in time and was stopped");
    return Err("FFmpeg error: " + text);
  }

  // The first free name at the moment of the rename wins; a name taken since
  // (another trim, a copy) moves us on to the next. A name reserved for the
  // clip is noted: a trim killed before the rename leaves no empty clip that counts.
  struct stat made{};
  const bool note = ::stat(work->c_str(), &made) == 0 && made.st_size > 0;
  for (unsigned counter = 1;; ++counter) {
    fs::path candidate = trimmed_name(input, counter);
    if (exists_at(candidate)) continue;
    int rc = rename_noting(*work, candidate, note);
    if (rc == 0) return path_to_utf8(candidate);
    if (rc != EEXIST) {
      ::unlink(work->c_str());
      return Err("Failed to save the trimmed clip: " + os_error_text(rc));
    }
  }
}

}  // namespace kestrelbay::sorter
