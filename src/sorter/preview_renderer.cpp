#include "sorter/preview_renderer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "common/fd.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "sorter/embedded_jpeg.hpp"
#include "sorter/exif_reader.hpp"
#include "sorter/ffmpeg_tool.hpp"
#include "sorter/picture.hpp"
#include "sorter/raw_decoder.hpp"
#include "sorter/work_gate.hpp"

namespace kestrelbay::sorter {
namespace fs = std::filesystem;
namespace {

constexpr int kStillBox = 300, kStillBoxHigh = 1200;
constexpr int kRawBox = 600, kRawBoxHigh = 1920;
// Larger than any raw or JPEG a camera writes; a bigger file is not read whole.
constexpr std::uint64_t kMaxWholeFile = 512ull << 20;

std::string lower_extension(std::string_view path) {
  std::string name = fs::path(std::string(path)).filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

WorkGate& decode_gate() {
  static WorkGate gate(preview_decode_slots());
  return gate;
}

// Opened without blocking, so a FIFO or a device under a picture's name is
// refused at once instead of waiting for a writer that never comes.
Result<void> open_regular(const std::string& path, UniqueFd& f, struct stat& st) {
  f.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (f.get() < 0) return Err(last_os_error());
  if (::fstat(f.get(), &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(path + ": not a regular file");
  return Ok();
}

// A whole file in memory for a decoder. From 16 MiB on (raws, not JPEGs) the
// buffer comes straight from the system, uncleared, in huge pages where the
// system offers them, so filling it costs a few page faults instead of thousands.
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(std::size_t capacity) : capacity_(capacity) {
    if (capacity >= kMapped) {
      void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        ::madvise(p, capacity, MADV_HUGEPAGE);  // advice only: without it the pages are small
        mapped_ = static_cast<char*>(p);
        return;
      }
    }
    // Touched once before the read: measured faster for a JPEG than faulting its
    // pages in under the read itself.
    heap_.reset(new char[std::max<std::size_t>(capacity, 1)]());
  }
  FileBytes(FileBytes&& o) noexcept
      : heap_(std::move(o.heap_)), mapped_(std::exchange(o.mapped_, nullptr)),
        capacity_(std::exchange(o.capacity_, 0)), size_(std::exchange(o.size_, 0)) {}
  FileBytes& operator=(FileBytes&&) = delete;
  ~FileBytes() {
    if (mapped_) ::munmap(mapped_, capacity_);
  }
  char* data() { return mapped_ ? mapped_ : heap_.get(); }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t n) { size_ = std::min(n, capacity_); }
  std::string_view view() const { return {mapped_ ? mapped_ : heap_.get(), size_}; }

 private:
  static constexpr std::size_t kMapped = 16u << 20;
  std::unique_ptr<char[]> heap_;
  char* mapped_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The first `max` bytes of a file, or all of it; the system's text on failure.
Result<FileBytes> read_prefix(const std::string& path, std::uint64_t max, bool whole_or_nothing) {
  UniqueFd f;
  struct stat st {};
  KB_TRY(open_regular(path, f, st));
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (whole_or_nothing && size > max) return Err("File too large to decode: " + std::to_string(size) + " bytes");
  FileBytes bytes(static_cast<std::size_t>(std::min(size, max)));
  std::size_t done = 0;
  while (done < bytes.capacity()) {
    ssize_t got = ::read(f.get(), bytes.data() + done, bytes.capacity() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Err(last_os_error());
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.set_size(done);
  return bytes;
}

// The blocking part of a raw request: embedded previews, then LibRaw.
// An error only when the file cannot be opened; no bytes when both routes fail.
Result<std::optional<std::string>> raw_job(const std::string& path, bool high_res) {
  {
    UniqueFd f;
    struct stat st {};
    KB_TRY(open_regular(path, f, st));
  }
  if (!high_res) {
    if (auto src = exif::FileSource::open(path))
      if (auto jpeg = smallest_embedded_jpeg(*src)) return std::optional<std::string>(std::move(*jpeg));
  }
  auto bytes = read_prefix(path, kMaxWholeFile, true);
  if (!bytes) return std::optional<std::string>();
  return libraw_preview(bytes->view(), high_res ? kRawBoxHigh : kRawBox);
}

Result<std::string> still_job(const std::string& path, bool high_res) {
  auto bytes = read_prefix(path, kMaxWholeFile, true);
  if (!bytes) return Err(bytes.error());
  std::string ext = lower_extension(path);
  if (ext != "jpg" && ext != "jpeg") {
    if (ext.empty()) return Err("The image format could not be determined");
    return Err("The file extension `." + ext + "` was not recognized as an image format");
  }
  auto pic = decode_jpeg(bytes->view(), high_res ? kStillBoxHigh : kStillBox);
  if (!pic) return Err(pic.error());
  auto jpeg = fitted_jpeg(view_of(*pic), high_res ? kStillBoxHigh : kStillBox);
  if (!jpeg) return Err(jpeg.error());
  return preview_data_uri(*jpeg);
}

// Runs one decode in the blocking pool once a decode slot is free.
template <class F>
auto decode_in_pool(const core::App& app, F&& job) {
  auto pass = decode_gate().enter();
  return app.runtime().spawn_blocking(std::forward<F>(job)).join();
}

std::string tool_failure_text(const platform::ProcessOutput& out) {
  std::string text = utf8_lossy(out.err);
  auto add = [&](const std::string& why) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += why;
  };
  if (out.timed_out) add("ffmpeg did not finish in time and was stopped");
  if (out.output_overflow) add("ffmpeg wrote more output than a preview can be");
  return text;
}

std::vector<std::string> frame_args(const std::string& path) {
  return {"-v", "error", "-hide_banner", "-y", "-i", path, "-vf", "select='gte(n,45)',scale=600:-1",
          "-frames:v", "1", "-f", "image2pipe", "-c:v", "mjpeg", "pipe:1"};
}

std::vector<std::string> raw_render_args(const std::string& path, bool high_res) {
  return {"-v", "error", "-hide_banner", "-y", "-i", path, "-vf", high_res ? "scale=1920:-1" : "scale=600:-1",
          "-frames:v", "1", "-f", "image2pipe", "-c:v", "mjpeg", "-q:v", "2", "pipe:1"};
}

Result<std::string> video_preview(const core::App& app, const std::string& path) {
  auto tool = locate_ffmpeg(app);
  if (!tool) return Err("Failed to initialize FFmpeg sidecar: " + tool.error());
  if (auto ok = check_ffmpeg_input(path); !ok) return Err("FFmpeg failed: " + ok.error());
  auto out = run_ffmpeg(*tool, frame_args(path), ToolUse::Preview);
  if (!out) return Err("Failed to run FFmpeg: " + out.error());
  if (out->succeeded() && !out->out.empty()) return preview_data_uri(out->out);
  return Err("FFmpeg failed: " + tool_failure_text(*out));
}

Result<std::string> raw_preview(const core::App& app, const std::string& path, bool high_res) {
  auto job = decode_in_pool(app, [path, high_res] { return raw_job(path, high_res); });
  if (!job) return Err("Thread error: " + job.error());
  if (!*job) return Err(job->error());
  std::optional<std::string> bytes = std::move(**job);

  if (!bytes) {
    auto tool = locate_ffmpeg(app);
    if (tool && check_ffmpeg_input(path)) {
      auto out = run_ffmpeg(*tool, raw_render_args(path, high_res), ToolUse::Preview);
      if (out && out->succeeded() && !out->out.empty()) bytes = std::move(out->out);
    }
  }
  if (!bytes) {
    // The search never looks past its limit, so neither does the read.
    if (auto prefix = read_prefix(path, kJpegSearchLimit, false)) bytes = largest_embedded_jpeg(prefix->view());
  }
  if (!bytes) return Err("Could not render RAW file");
  return preview_data_uri(*bytes);
}

}  // namespace

std::size_t preview_decode_slots() { return std::max(1u, std::thread::hardware_concurrency()); }

PreviewKind preview_kind(std::string_view path) {
  std::string ext = lower_extension(path);
  for (const char* v : {"mp4", "mov", "avi", "mkv", "webm"})
    if (ext == v) return PreviewKind::Video;
  for (const char* r : {"arw", "cr2", "cr3", "nef", "dng"})
    if (ext == r) return PreviewKind::Raw;
  return PreviewKind::Still;
}

std::string preview_data_uri(std::string_view jpeg) {
  std::unique_ptr<gchar, decltype(&g_free)> b64(
      g_base64_encode(reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size()), &g_free);
  return std::string("data:image/jpeg;base64,") + b64.get();
}

Result<std::string> get_image_preview(const core::App& app, const std::string& path, bool high_res) {
  if (path.find('\0') != std::string::npos) return Err("file name contained an unexpected NUL byte");
  switch (preview_kind(path)) {
    case PreviewKind::Video:
      return video_preview(app, path);
    case PreviewKind::Raw:
      return raw_preview(app, path, high_res);
    case PreviewKind::Still:
      break;
  }
  auto job = decode_in_pool(app, [path, high_res] { return still_job(path, high_res); });
  if (!job) return Err("Thread error: " + job.error());
  return std::move(*job);
}

}  // namespace kestrelbay::sorter
