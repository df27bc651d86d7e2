#include "upload/remote_ops.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "upload/local_file.hpp"
#include "upload/progress_reader.hpp"

namespace kestrelbay::upload {

namespace fs = std::filesystem;

namespace {

// A download is gathered into this much before each write to the file.
constexpr std::size_t kWriteChunk = WriteBehind::kChunk;
// Under a speed limit reads stay small, so the throttle's sleeps are short and a
// cancel is answered soon.
constexpr std::size_t kLimitedRead = 8192;

bool is_ftp(const RemoteSession& s) { return s.kind() != SessionKind::Sftp; }
const char* ftp_word(const RemoteSession& s) { return s.kind() == SessionKind::Tls ? "FTPS" : "FTP"; }

std::string child_path(const std::string& parent, const std::string& name) {
  if (!parent.empty() && parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

// A server's name is used only as one path component inside the folder.
std::optional<std::string> check_name(const RemoteEntry& e) {
  if (!is_single_component(e.name)) return "Invalid filename: " + utf8_lossy(e.name);
  return std::nullopt;
}

class Download {
 public:
  Download(RemoteSession& session, const std::shared_ptr<FtpState>& ftp, const std::shared_ptr<UploadState>& up,
           const core::App& app, std::uint64_t generation, std::uint64_t limit, std::uint64_t job)
      : s_(session), ftp_(ftp), up_(up), app_(app), generation_(generation), limit_(limit), job_(job) {}

  // `listed`: the file's entry in the folder listing just read, if any.
  Result<void> file(const std::string& remote, const fs::path& local, const std::string& display, bool in_tree,
                    const RemoteEntry* listed = nullptr);
  Result<void> tree(const std::string& remote, const fs::path& local, int depth);
  // Waits for the last writes and commits; the first of their failures.
  Result<void> finish() { return writer_.finish(); }

  std::optional<std::string> stop_reason() const { return stop_text(kCancelledText); }
  std::optional<std::string> stop_text(const char* cancelled) const {
    return upload::stop_text(up_->cancel_flag, up_->session_counter, generation_, cancelled);
  }

 private:
  TransferFlags flags() const {
    return TransferFlags{std::shared_ptr<std::atomic<bool>>(up_, &up_->cancel_flag),
                         std::shared_ptr<std::atomic<std::uint64_t>>(up_, &up_->session_counter),
                         generation_,
                         std::shared_ptr<std::atomic<std::uint64_t>>(up_, &up_->download_limit),
                         limit_,
                         std::shared_ptr<std::atomic<std::uint64_t>>(ftp_, &ftp_->last_activity),
                         nullptr,
                         job_};
  }

  // How much one read may ask for now (the limit can change during the download).
  std::size_t read_size() const { return up_->download_limit.load() == 0 ? kWriteChunk : kLimitedRead; }

  RemoteSession& s_;
  std::shared_ptr<FtpState> ftp_;
  std::shared_ptr<UploadState> up_;
  core::App app_;
  std::uint64_t generation_;
  std::uint64_t limit_;
  std::uint64_t job_;
  std::set<std::string> visited_;
  WriteBehind writer_;  // one for every file of the download
};

Result<void> Download::file(const std::string& remote, const fs::path& local, const std::string& display,
                            bool in_tree, const RemoteEntry* listed) {
  const bool ftp = is_ftp(s_);
  const std::string create_failed = in_tree ? (ftp ? "File create failed: " : "Failed to create local file: ")
                                            : (ftp ? "Failed to create local file: " : "Failed to create file: ");
  const std::string copy_failed = in_tree ? (ftp ? "Download failed: " : "SFTP Download failed: ")
                                          : (ftp ? std::string(ftp_word(s_)) + " Download failed: "
                                                 : "SFTP Download stream failed: ");
  // The FTP client reports a failed copy as a connection error.
  const std::string copy_prefix = copy_failed + (ftp ? "Connection error: " : "");
  auto copy_error = [&](const std::string& why) { return copy_prefix + why; };

  // A plain file's listed size saves asking for it again; a link's entry tells
  // the link's own size, not its target's.
  std::optional<std::uint64_t> listed_size;
  if (listed && !listed->is_link && !listed->is_dir && listed->size > 0) listed_size = listed->size;

  std::shared_ptr<IncomingFile> out;
  std::uint64_t expected = 0, written = 0;
  auto sink = [&](ByteSource& remote_bytes, std::uint64_t total) -> Result<void> {
    expected = total;
    // A failed write of an earlier file ends the download before this one starts.
    if (auto failed = writer_.failure()) return Err(*failed);
    auto f = IncomingFile::create(local);
    if (!f) return Err(create_failed + f.error());
    out = std::make_shared<IncomingFile>(std::move(f).value());
    ProgressTrackingReader reader(remote_bytes, app_, display, total, 0, flags());
    char* buf = writer_.take();
    if (!buf) return Err(*writer_.failure());
    std::size_t fill = 0;
    for (;;) {
      auto n = reader.read(buf + fill, std::min(read_size(), kWriteChunk - fill));
      if (!n) {
        writer_.give_back(buf);
        return Err(copy_error(n.error()));
      }
      fill += *n;
      written += *n;
      // Handed to the writer once less than a quarter is left, so every read can still be large.
      if (kWriteChunk - fill < kWriteChunk / 4 || (*n == 0 && fill > 0)) {
        writer_.write(out, buf, fill, copy_prefix);
        fill = 0;
        buf = *n == 0 ? nullptr : writer_.take();
        if (*n != 0 && !buf) return Err(*writer_.failure());
      }
      if (*n == 0) {
        if (buf) writer_.give_back(buf);
        return Ok();
      }
    }
  };
  auto r = s_.download(remote, ftp && !in_tree, sink, listed_size);
  if (!r) {
    const RemoteError& e = r.error();
    switch (e.stage) {
      case RemoteStage::Local: return Err(e.text);
      case RemoteStage::Channel: return Err("SFTP init error: " + e.text);
      case RemoteStage::Folder:
        if (e.refused) return Err("Server rejected path: " + e.text);
        return Err(copy_failed + e.text);  // the link, not the folder, failed
      case RemoteStage::Op: return Err((ftp ? copy_failed : std::string("SFTP Open failed: ")) + e.text);
    }
  }
  if (!out) return Err(copy_failed + "no data");
  if (expected > 0 && written != expected) {
    // The file may have changed since its size was taken (the listing's, or
    // the server's at the start): it was read to its end, and its size now
    // decides, for a single file as for one in a folder.
    auto now = s_.remote_size(remote);
    if (!now || *now != written)
      return Err(copy_error("received " + std::to_string(written) + " of " + std::to_string(expected) + " bytes"));
  }
  writer_.commit(std::move(out), create_failed);
  return Ok();
}

Result<void> Download::tree(const std::string& remote, const fs::path& local, int depth) {
  const bool ftp = is_ftp(s_);
  if (depth > kMaxTreeDepth) return Err("Folder tree too deep: " + remote);
  if (!ftp) {
    // A folder reached again through a link (a loop) is walked only once.
    auto canonical = s_.canonical_path(remote);
    if (canonical && !visited_.insert(*canonical).second) return Ok();
  }
  std::error_code ec;
  if (!fs::exists(local, ec)) {
    fs::create_directories(local, ec);
    if (ec) return Err((ftp ? "Create dir failed: " : "Failed to create local dir: ") + os_error_text(ec));
  }
  auto listing = s_.list_dir(remote);
  if (!listing) {
    const RemoteError& e = listing.error();
    if (ftp && e.refused) return Ok();  // a folder the server will not show is skipped
    if (ftp) return Err("Download failed: " + e.text);
    if (e.stage == RemoteStage::Channel) return Err("SFTP init error: " + e.text);
    return Err("Failed to read remote dir: " + e.text);
  }
  for (const RemoteEntry& entry : *listing) {
    if (auto why = stop_text("Download cancelled")) return Err(*why);
    if (auto failed = writer_.failure()) return Err(*failed);
    if (!is_valid_utf8(entry.name)) return Err("Invalid filename string");
    if (auto bad = check_name(entry)) return Err(*bad);
    std::string child_remote = child_path(remote, entry.name);
    fs::path child_local = local / entry.name;
    if (child_local.parent_path() != local) return Err("Invalid filename: " + entry.name);
    bool dir = entry.is_dir;
    if (!ftp && entry.is_link) {
      auto followed = s_.is_dir_followed(child_remote);
      dir = followed && *followed;
    }
    if (dir) KB_TRY(tree(child_remote, child_local, depth + 1));
    else KB_TRY(file(child_remote, child_local, entry.name, true, entry.is_link ? nullptr : &entry));
  }
  return Ok();
}

Result<void> delete_tree(RemoteSession& s, const std::string& path, int depth) {
  const bool ftp = is_ftp(s);
  if (depth > kMaxTreeDepth) return Err("Folder tree too deep: " + path);
  auto listing = s.list_dir(path);
  std::vector<RemoteEntry> entries;
  if (listing) {
    entries = std::move(*listing);
  } else {
    const RemoteError& e = listing.error();
    // FTP: a folder the server will not enter or list goes straight to RMD.
    if (!(ftp && e.refused)) {
      if (e.stage == RemoteStage::Channel) return Err("SFTP init error: " + e.text);
      return Err("Failed to read dir for deletion: " + e.text);
    }
  }
  for (const RemoteEntry& entry : entries) {
    if (auto bad = check_name(entry)) return Err(*bad);
    std::string child = child_path(path, entry.name);
    // Links are removed themselves, never followed.
    if (entry.is_dir) {
      KB_TRY(delete_tree(s, child, depth + 1));
    } else if (auto r = s.remove_file(child, false); !r) {
      if (ftp) return Err("Failed to delete file " + child + ": " + r.error().text);
      return Err("Failed to delete file: " + r.error().text);
    }
  }
  if (auto r = s.remove_dir(path); !r) {
    if (ftp) return Err("Failed to delete dir " + path + ": " + r.error().text);
    if (r.error().stage == RemoteStage::Channel) return Err("SFTP init error: " + r.error().text);
    return Err("Failed to remove dir: " + r.error().text);
  }
  return Ok();
}

}  // namespace

std::optional<std::string> remote_item_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto cut = path.rfind('/');
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (!is_single_component(name)) return std::nullopt;
  return std::string(name);
}

Result<std::vector<RemoteEntry>> list_remote_folder(RemoteSession& session, const std::string& path) {
  auto listing = session.list_dir(path);
  if (!listing) {
    const RemoteError& e = listing.error();
    if (is_ftp(session)) {
      if (e.refused) return std::vector<RemoteEntry>{};
      return Err(std::string(ftp_word(session)) + " List failed: " + e.text);
    }
    if (e.stage == RemoteStage::Channel) return Err("SFTP Init failed: " + e.text);
    return Err("SFTP ReadDir failed: " + e.text);
  }
  std::vector<RemoteEntry> out;
  out.reserve(listing->size());
  for (auto& e : *listing) {
    // The page can show and send back only UTF-8 names.
    if (e.name.empty() || e.name == "." || e.name == ".." || !is_valid_utf8(e.name)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

Result<void> run_download(const DownloadRequest& req, const std::shared_ptr<ConnectionWrapper>& wrapper,
                          const std::shared_ptr<FtpState>& ftp, const std::shared_ptr<UploadState>& up,
                          const core::App& app, std::uint64_t generation, std::uint64_t limit) {
  std::lock_guard<std::mutex> hold(wrapper->lock());
  RemoteSession& session = *wrapper->connection().session;
  auto name = remote_item_name(req.remote_path);
  if (!name) return Err("Invalid path");
  Download d(session, ftp, up, app, generation, limit, req.job);
  session.set_stop_check([&d] { return d.stop_reason(); });
  struct ClearStop {
    RemoteSession& s;
    ~ClearStop() { s.set_stop_check(nullptr); }
  } clear{session};
  fs::path local = fs::path(req.local_target_dir) / *name;
  auto r = req.is_dir ? d.tree(req.remote_path, local, 0) : d.file(req.remote_path, local, *name, false);
  // Whatever ended the walk, the files written behind it are complete (or gone) first.
  auto written = d.finish();
  if (!r) return r;
  return written;
}

Result<void> delete_remote(RemoteSession& s, const std::string& path, bool is_dir) {
  if (is_dir) return delete_tree(s, path, 0);
  auto r = s.remove_file(path, is_ftp(s));
  if (r) return Ok();
  const RemoteError& e = r.error();
  if (e.stage == RemoteStage::Channel) return Err("SFTP init error: " + e.text);
  if (e.stage == RemoteStage::Folder && e.refused) return Err("Server rejected path: " + e.text);
  return Err(std::string(is_ftp(s) ? ftp_word(s) : "SFTP") + " Remove File failed: " + e.text);
}

Result<void> rename_remote(RemoteSession& s, const std::string& from, const std::string& to) {
  auto r = s.rename(from, to);
  if (r) return Ok();
  if (r.error().stage == RemoteStage::Channel) return Err("SFTP init error: " + r.error().text);
  return Err(std::string(is_ftp(s) ? ftp_word(s) : "SFTP") + " Rename failed: " + r.error().text);
}

Result<void> make_remote_directory(RemoteSession& s, const std::string& path) {
  auto r = s.create_dir(path);
  if (r) return Ok();
  const RemoteError& e = r.error();
  if (e.stage == RemoteStage::Channel) return Err("SFTP init error: " + e.text);
  if (e.stage == RemoteStage::Folder && e.refused) return Err("Server rejected parent directory: " + e.text);
  return Err(std::string(is_ftp(s) ? ftp_word(s) : "SFTP") + " Mkdir failed: " + e.text);
}

}  // namespace kestrelbay::upload
