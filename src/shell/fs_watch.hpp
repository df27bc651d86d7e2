#pragma once
// A folder watch over inotify: one watch per folder, added as folders appear
// below a recursive root. Changes are gathered for a delay after the first one
// and handed over in one call; an event-queue overflow gives one call too.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace kestrelbay::shell {

class FolderWatch {
 public:
  // Changed paths (the roots themselves after an overflow), at most a few
  // thousand per call; called on the watch's own thread.
  using Callback = std::function<void(std::vector<std::string> paths)>;

  static Result<std::unique_ptr<FolderWatch>> start(std::vector<std::filesystem::path> roots, bool recursive,
                                                    std::chrono::milliseconds delay, Callback callback);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Ends the thread; no call follows once this returns.
  void stop();
  // How many folders are watched now (for tests).
  std::size_t watched_folders() const;

  struct State;

 private:
  explicit FolderWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kestrelbay::shell
