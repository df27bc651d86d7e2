#pragma once
// What both upload benchmarks need: a stopwatch and files of a set size.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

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

// Runs both sides `rounds` times, the other one first in every second round, so
// neither always meets the freshly written file or the warmer machine. Answers
// the total seconds of each side.
template <class Ours, class Theirs>
std::pair<double, double> alternate(Ours&& ours, Theirs&& theirs, int rounds = 2) {
  double a = 0, b = 0;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      a += ours();
      b += theirs();
    } else {
      b += theirs();
      a += ours();
    }
  }
  return {a, b};
}

}  // namespace kestrelbay::bench
