#pragma once
// Remote listing, downloads, deletes, renames and new folders over the session
// in the slot. Each runs in the blocking pool with the connection lock held by
// its caller (the listing only tries it).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/app.hpp"
#include "upload/state.hpp"

namespace kestrelbay::upload {

inline constexpr const char* kBusyText = "FTP connection is currently busy with a transfer.";

// The entries of one remote folder as the page gets them. FTP: a folder the
// server refuses (CWD or LIST answered no) is empty; a lost link is an error.
Result<std::vector<RemoteEntry>> list_remote_folder(RemoteSession& session, const std::string& path);

struct DownloadRequest {
  std::string remote_path;
  std::string local_target_dir;
  bool is_dir = false;
  // The board's job it runs for: its events name it (0: none).
  std::uint64_t job = 0;
};

// One file or folder tree into the local folder. Every file is written to a
// temporary name beside its final one and put in place only once complete.
// Waits for the connection lock.
Result<void> run_download(const DownloadRequest& req, const std::shared_ptr<ConnectionWrapper>& wrapper,
                          const std::shared_ptr<FtpState>& ftp, const std::shared_ptr<UploadState>& up,
                          const core::App& app, std::uint64_t generation, std::uint64_t limit);

// With the connection lock held.
Result<void> delete_remote(RemoteSession& session, const std::string& path, bool is_dir);
Result<void> rename_remote(RemoteSession& session, const std::string& from, const std::string& to);
Result<void> make_remote_directory(RemoteSession& session, const std::string& path);

// The last component of a remote path (only "/" separates: a backslash is part
// of a name); nothing for the root, an empty path, ".", ".." or a NUL.
std::optional<std::string> remote_item_name(std::string_view path);

// How many folder levels a tree walk goes down before it gives up.
inline constexpr int kMaxTreeDepth = 64;

}  // namespace kestrelbay::upload
