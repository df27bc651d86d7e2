#include "support/upload_fixtures.hpp"

#include <thread>

namespace kestrelbay::testing {
namespace fs = std::filesystem;

bool wait_progress_over(TestApp& app, double pct, std::chrono::milliseconds limit, std::size_t from) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto seen = app.events("upload-progress");
    for (std::size_t i = from; i < seen.size(); ++i) {
      double p = seen[i]["percentage"].get<double>();
      if (p > pct && p < 100) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = e.path().lexically_relative(dir).string();
    out[rel] = e.is_symlink() ? "<link>" : e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return out;
}

}  // namespace kestrelbay::testing
