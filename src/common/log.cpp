/*
 * Writes whole lines to standard output or error. Each call builds its line with the newline
 * first, then writes and flushes it under one shared mutex, so lines from different threads do not
 * interleave.
 */
#include "common/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace kestrelbay {
namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
void write_line(std::FILE* out, std::string_view line) {
  std::string buf(line);
  buf.push_back('\n');
  std::lock_guard lock(log_mutex());
  std::fwrite(buf.data(), 1, buf.size(), out);
  std::fflush(out);
}
}  // namespace

void native_log(std::string_view emoji, std::string_view message) {
  std::string line;
  // The extra 10 covers the 10 characters of " [Native] ".
  line.reserve(emoji.size() + message.size() + 10);
  line.append(emoji).append(" [Native] ").append(message);
  write_line(stdout, line);
}

void log_line(std::string_view line) { write_line(stdout, line); }
void log_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace kestrelbay
