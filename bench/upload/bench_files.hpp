#pragma once
// What both upload benchmarks need: a stopwatch and files of a set size.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrelbay::bench {

using Clock = std::chrono::steady_clock;

inline double secs_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Bytes that do not compress, so no transport gains from compression.
inline void make_file(const std::filesystem::path& p, std::size_t size) {
  std::ofstream o(p, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
  for (std::size_t done = 0; done < size; done += chunk.size())
    o.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
}

}  // namespace kestrelbay::bench
