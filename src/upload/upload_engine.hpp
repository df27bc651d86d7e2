#pragma once
// One upload batch: a file or a folder tree sent over the connection in the slot,
// with skip/resume/overwrite, reconnect-and-retry, cancel and supersession.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/app.hpp"
#include "upload/state.hpp"

namespace kestrelbay::upload {

struct BatchRequest {
  std::string local_path;
  std::string remote_target;
  bool is_directory = false;
  std::string conflict_action;
  // The board's job it runs for: its events name it (0: none).
  std::uint64_t job = 0;
};

// Every folder and file below `root` (not root itself), sorted stably by the
// length of the path's UTF-8 text; links to folders are not followed.
struct BatchItem {
  std::filesystem::path path;
  bool is_dir = false;
};
std::vector<BatchItem> collect_items(const std::filesystem::path& root);

// Runs the batch holding the connection lock from start to end.
Result<void> run_batch(const BatchRequest& req, const std::shared_ptr<ConnectionWrapper>& wrapper,
                       const std::shared_ptr<FtpState>& ftp, const std::shared_ptr<UploadState>& up,
                       const core::App& app, std::uint64_t generation, std::uint64_t limit);

}  // namespace kestrelbay::upload
