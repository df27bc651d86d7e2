#include "upload/upload_engine.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "common/import_names.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "upload/connection.hpp"
#include "upload/ftp_session.hpp"
#include "upload/progress_reader.hpp"

namespace kestrelbay::upload {

namespace fs = std::filesystem;

namespace {
// Attempts at one file that fail without moving it forward before the batch
// gives up: a server that refuses every upload would otherwise be asked for ever.
constexpr int kMaxFailedAttempts = 10;
// Attempts that sent the whole file and failed the server's check after its
// last byte (a close refused, the wrong size held): each moved it no further,
// and sending it again meets the same server.
constexpr int kMaxFailedChecks = 3;

// Moves a resumed file's known-whole end forward as the server acknowledges
// its writes, with a row every few MiB or seconds rather than one per write: a
// program killed again then resumes near where it got to, not from where this
// attempt began. A file whose end is reckoned from its size needs no rows.
class AdvancingRecord final : public ByteSource {
 public:
  AdvancingRecord(ByteSource& inner, UnfinishedUploads& record, UnfinishedKey key, UnfinishedFile begun)
      : inner_(inner), record_(record), key_(std::move(key)), row_(begun) {}
  Result<std::size_t> read(char* buf, std::size_t len) override { return inner_.read(buf, len); }
  Result<void> rewind_to_start() override { return inner_.rewind_to_start(); }
  void acknowledged(std::uint64_t end) override {
    if (!row_.whole_up_to || end <= *row_.whole_up_to) return;
    const auto now = std::chrono::steady_clock::now();
    if (end - *row_.whole_up_to < kRowBytes && now - last_row_ < kRowInterval) return;
    row_.whole_up_to = end;
    last_row_ = now;
    // Bytes are in flight: a lock another copy keeps is not waited for.
    record_.put(key_, row_, UnfinishedUploads::Wait::None);
  }

 private:
  static constexpr std::uint64_t kRowBytes = 4u << 20;
  static constexpr std::chrono::seconds kRowInterval{2};
  ByteSource& inner_;
  UnfinishedUploads& record_;
  const UnfinishedKey key_;
  UnfinishedFile row_;
  std::chrono::steady_clock::time_point last_row_ = std::chrono::steady_clock::now();
};

}  // namespace

std::vector<BatchItem> collect_items(const fs::path& root) {
  std::vector<BatchItem> items;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    const std::size_t first = items.size();
    std::vector<std::string> locks;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      // The program's temporary and lock files (a card import's, a copy's) are not the shoot's.
      const std::string name = it->path().filename().native();
      if (is_own_temp_name(name)) {
        if (auto own = parse_import_name(name); own && own->lock) locks.push_back(name);
        continue;
      }
      std::error_code sec;
      auto st = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_symlink(st)) {
        // A link to a file is sent as that file; a link to a folder is not walked (loops).
        auto target = it->status(sec);
        if (sec || !fs::is_regular_file(target)) continue;
        items.push_back({it->path(), false});
      } else if (fs::is_directory(st)) {
        items.push_back({it->path(), true});
        stack.push_back(it->path());
      } else {
        items.push_back({it->path(), false});
      }
    }
    // Nor are the empty names an import reserved there and has not filled yet.
    if (!locks.empty()) {
      const auto reserved = import_reservations(dir, locks);
      items.erase(std::remove_if(items.begin() + static_cast<std::ptrdiff_t>(first), items.end(),
                                 [&](const BatchItem& item) {
                                   return !item.is_dir && reserved.count(item.path.filename().native());
                                 }),
                  items.end());
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const BatchItem& a, const BatchItem& b) {
    return path_to_utf8(a.path).size() < path_to_utf8(b.path).size();
  });
  return items;
}

namespace {

class Batch {
 public:
  Batch(const BatchRequest& req, const std::shared_ptr<ConnectionWrapper>& wrapper,
        const std::shared_ptr<FtpState>& ftp, const std::shared_ptr<UploadState>& up, const core::App& app,
        std::uint64_t generation, std::uint64_t limit)
      : req_(req), wrapper_(wrapper), ftp_(ftp), up_(up), app_(app), generation_(generation), limit_(limit) {}

  Result<void> run();

 private:
  enum class FileEnd { Uploaded, Skipped };

  std::optional<std::string> stop_reason() const { return stop_text(kCancelledText); }
  // The batch's own check between steps.
  std::optional<std::string> batch_stop() const { return stop_text("Upload cancelled by user"); }
  std::optional<std::string> stop_text(const char* cancelled) const {
    return upload::stop_text(up_->cancel_flag, up_->session_counter, generation_, cancelled);
  }
  RemoteSession& session() { return *wrapper_->connection().session; }
  TransferFlags flags() const {
    return {std::shared_ptr<std::atomic<bool>>(up_, &up_->cancel_flag),
            std::shared_ptr<std::atomic<std::uint64_t>>(up_, &up_->session_counter),
            generation_,
            std::shared_ptr<std::atomic<std::uint64_t>>(up_, &up_->upload_limit),
            limit_,
            std::shared_ptr<std::atomic<std::uint64_t>>(ftp_, &ftp_->last_activity),
            meter_,
            req_.job};
  }
  void install_stop() {
    session().set_stop_check([this] { return stop_reason(); });
  }

  void info(const std::string& m) {
    log_line(m);
    emit_log(m, "info");
  }
  void error(const std::string& m) {
    log_line("❌ " + m);
    emit_log(m, "error");
  }
  void emit_log(const std::string& m, const char* type) {
    Json p = Json::object();
    p["message"] = m;
    p["log_type"] = type;
    if (req_.job != 0) p["job"] = req_.job;
    (void)app_.emit("upload-log", p);
  }
  void emit_progress(double pct, const std::string& speed, const std::string& name) {
    Json p = Json::object();
    p["percentage"] = pct;
    p["speed"] = speed;
    p["filename"] = name;
    if (req_.job != 0) p["job"] = req_.job;
    (void)app_.emit("upload-progress", p);
  }
  // The pause before the next attempt; a cancel or a newer transfer cuts it short.
  void retry_wait() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(up_->retry_wait_ms.load());
    while (std::chrono::steady_clock::now() < until && !stop_reason())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Where an item of the batch goes.
  struct Placed {
    std::string rel;
    std::string remote_path;
    std::string remote_folder;
    std::string remote_name;
  };
  Result<Placed> place(const BatchItem& item) const;

  // The next file made ready while the current one ends, so that the session
  // can open it and begin its writes meanwhile: its row is put, its source open.
  struct Prepared {
    std::size_t index = 0;
    Placed at;
    std::string name;
    std::uint64_t size = 0;
    UnfinishedKey key;
    std::optional<UnfinishedFile> left;  // the row before this batch put its own
    UnfinishedFile begun;
    std::unique_ptr<FileSource> file;
    std::unique_ptr<ProgressTrackingReader> reader;
    std::unique_ptr<AdvancingRecord> source;
  };
  // The next file after the last one made ready (or after the current one).
  std::optional<NextUpload> prepare_ahead();
  // The size a listing of the folder gave, when it can stand in for a stat: a
  // file's own entry, or none in a folder listed whole. Nothing when not known.
  std::optional<std::optional<std::uint64_t>> listed_size(const std::string& folder, const std::string& name);
  // Gives up the files made ready ahead: a file the server never opened keeps
  // its row as it was; one it may hold a part of is named if the batch ends.
  void drop_ahead();
  // Names the files dropped ahead that the server may hold a part of.
  void report_dropped();

  Result<FileEnd> upload_one(std::size_t index, const fs::path& local, const std::string& remote_path,
                             const std::string& name, std::uint64_t local_size);
  Result<FileEnd> attempts(std::size_t index, const fs::path& local, const std::string& remote_path,
                           const std::string& name, std::uint64_t local_size, UnfinishedKey& key);
  // `reported`: the size the server told after confirming this file, when
  // that was its last attempt's end; the words of that check are its own.
  void report_incomplete(const std::string& remote_path, std::uint64_t local_size, const UnfinishedFile& left,
                         std::optional<std::uint64_t> reported = std::nullopt);
  UnfinishedKey file_key(const std::string& remote_path) {
    return {session().server_identity(), wrapper_->login().username, remote_path};
  }

  const BatchRequest& req_;
  std::shared_ptr<ConnectionWrapper> wrapper_;
  std::shared_ptr<FtpState> ftp_;
  std::shared_ptr<UploadState> up_;
  core::App app_;
  std::uint64_t generation_;
  std::uint64_t limit_;
  // The speed limit and the speed text of the files read one after another
  // in one stream: a file begun ahead goes on with the window of the file
  // before it; a file begun on its own (and every retry) starts a new one.
  std::shared_ptr<RateMeter> meter_ = std::make_shared<RateMeter>();
  // The current file's last attempt ended on a size the server reported, not the one sent.
  std::optional<std::uint64_t> reported_size_;
  std::vector<BatchItem> items_;
  fs::path local_;
  std::string base_;
  std::size_t current_ = 0;  // the item being uploaded
  std::deque<std::unique_ptr<Prepared>> ahead_;  // in the batch's order
  // Dropped files ahead that the server may hold a part of, named if the batch ends.
  std::vector<std::pair<std::string, std::uint64_t>> dropped_;
  // Remote folders listed for the skip and resume decisions of files ahead;
  // nothing for one whose listing failed.
  std::unordered_map<std::string, std::optional<std::unordered_map<std::string, RemoteEntry>>> listings_;
};

bool is_login_refusal(const std::string& e) {
  return e.find("Login failed") != std::string::npos || e.rfind("SSH Auth failed", 0) == 0;
}

Result<Batch::FileEnd> Batch::upload_one(std::size_t index, const fs::path& local, const std::string& remote_path,
                                         const std::string& name, std::uint64_t local_size) {
  UnfinishedUploads& record = up_->unfinished;
  UnfinishedKey key = file_key(remote_path);
  reported_size_.reset();
  auto end = attempts(index, local, remote_path, name, local_size, key);
  if (!end) {
    // Whatever ended the batch, a file left incomplete is named, with what the server holds.
    if (auto left = record.find(key)) report_incomplete(remote_path, local_size, *left, reported_size_);
    report_dropped();
  }
  return end;
}

Result<Batch::Placed> Batch::place(const BatchItem& item) const {
  Placed p;
  if (req_.is_directory) p.rel = path_to_utf8(item.path.lexically_relative(local_));
  else p.rel = path_to_utf8(item.path.filename());
#ifdef _WIN32
  // Only where it separates folders; elsewhere a backslash is part of a name.
  std::replace(p.rel.begin(), p.rel.end(), '\\', '/');
#endif
  p.remote_path = trim_trailing_slashes(base_) + "/" + p.rel;
  if (has_line_break_or_nul(p.remote_path)) return Err("Invalid remote path (CR, LF or NUL): " + p.remote_path);
  std::tie(p.remote_folder, p.remote_name) = split_remote_path(p.remote_path);
  return p;
}

std::optional<std::optional<std::uint64_t>> Batch::listed_size(const std::string& folder, const std::string& name) {
  auto it = listings_.find(folder);
  if (it == listings_.end()) {
    std::optional<std::unordered_map<std::string, RemoteEntry>> names;
    if (auto listed = session().list_dir(folder)) {
      names.emplace();
      for (auto& e : *listed) names->emplace(e.name, std::move(e));
    }
    it = listings_.emplace(folder, std::move(names)).first;
  }
  if (!it->second) return std::nullopt;
  auto entry = it->second->find(name);
  if (entry == it->second->end()) return std::optional<std::uint64_t>{};
  // A link is sized by its target, a folder by no rule, a 0 may be no size
  // at all: each is left to its own stat.
  if (entry->second.is_link || entry->second.is_dir || entry->second.size == 0) return std::nullopt;
  return std::optional<std::uint64_t>{entry->second.size};
}

std::optional<NextUpload> Batch::prepare_ahead() {
  const std::size_t index = (ahead_.empty() ? current_ : ahead_.back()->index) + 1;
  if (index >= items_.size() || items_[index].is_dir || batch_stop()) return std::nullopt;
  const BatchItem& item = items_[index];
  auto at = place(item);
  if (!at) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(item.path, ec);
  if (ec) return std::nullopt;
  UnfinishedUploads& record = up_->unfinished;
  UnfinishedKey key = file_key(at->remote_path);
  // Asked while the current file sends: another copy's lock is not waited for here.
  std::optional<UnfinishedFile> left = record.find(key, UnfinishedUploads::Wait::None);
  // Only a file that starts at 0 without a word in the log goes ahead: a skip,
  // a resume and their messages keep their place behind the file before.
  if (req_.conflict_action == "skip" || req_.conflict_action == "resume") {
    auto remote = listed_size(at->remote_folder, at->remote_name);
    if (!remote) return std::nullopt;
    if (*remote && req_.conflict_action == "resume") return std::nullopt;
    if (*remote && **remote == size && !left) return std::nullopt;
  }
  auto file = FileSource::open(item.path);
  if (!file) return std::nullopt;
  auto p = std::make_unique<Prepared>();
  p->index = index;
  p->at = std::move(*at);
  p->name = path_to_utf8(item.path.filename());
  p->size = size;
  p->key = key;
  p->left = left;
  p->begun.window = session().unanswered_limit();
  // Recorded before the first write, so a killed program leaves it behind.
  record.put(key, p->begun, UnfinishedUploads::Wait::None);
  p->file = std::move(*file);
  p->reader = std::make_unique<ProgressTrackingReader>(*p->file, app_, p->name, size, 0, flags());
  p->source = std::make_unique<AdvancingRecord>(*p->reader, record, key, p->begun);
  ahead_.push_back(std::move(p));
  return NextUpload{ahead_.back()->at.remote_path, 0, size, ahead_.back()->source.get()};
}

void Batch::drop_ahead() {
  if (ahead_.empty()) return;
  const std::vector<bool> opened = session().drop_ahead();
  UnfinishedUploads& record = up_->unfinished;
  for (std::size_t i = 0; i < ahead_.size(); ++i) {
    const Prepared& p = *ahead_[i];
    if (i < opened.size() && opened[i]) {
      // Opened ahead again on each attempt of the file before it: named once.
      const bool named = std::any_of(dropped_.begin(), dropped_.end(),
                                     [&](const auto& d) { return d.first == p.at.remote_path; });
      if (!named) dropped_.emplace_back(p.at.remote_path, p.size);
    } else if (p.left) {
      // The server never opened it: the file is as it was.
      record.put(p.key, *p.left);
    } else {
      record.remove(p.key);
    }
  }
  ahead_.clear();
}

void Batch::report_dropped() {
  drop_ahead();
  for (const auto& [path, size] : dropped_)
    if (auto left = up_->unfinished.find(file_key(path))) report_incomplete(path, size, *left);
  dropped_.clear();
}

void Batch::report_incomplete(const std::string& remote_path, std::uint64_t local_size, const UnfinishedFile& left,
                              std::optional<std::uint64_t> reported) {
  const std::string of = " of " + std::to_string(local_size);
  std::string text = remote_path + " on the server is incomplete";
  // A cancelled batch still gets this one short question (its stop has a grace);
  // a broken session is not asked, nor one that has just told a size it was not sent.
  std::optional<std::uint64_t> held;
  if (!session().broken() && !reported) held = session().remote_size(remote_path);
  // Every byte there and known whole, yet the batch ended: what is not known
  // is whether the server saved the file, as its close was not confirmed.
  const bool all_whole = local_size > 0 && (held ? *held == local_size && left.whole_of(*held) == *held
                                                 : left.whole_up_to == local_size);
  if (reported) {
    // The server confirmed the file, then told another size than was sent.
    text = remote_path + " on the server may be incomplete: all " + std::to_string(local_size) +
           " bytes were sent and the server confirmed the file, but " + size_check_text(*reported, local_size);
  } else if (all_whole) {
    text = remote_path + " on the server may be incomplete: all " + std::to_string(local_size) +
           " bytes were sent, but the server did not confirm that it saved the file";
  } else if (held) {
    text += ": it holds " + std::to_string(*held) + of + " bytes";
    if (left.whole_of(*held) < *held) text += ", whole up to byte " + std::to_string(left.whole_of(*held));
  } else if (left.whole_up_to) {
    text += ": whole up to byte " + std::to_string(*left.whole_up_to) + of;
  }
  // The user's own Stop is no fault; a failure that leaves a file short is.
  if (up_->cancel_flag.load())
    info(text);
  else
    error(text);
}

Result<Batch::FileEnd> Batch::attempts(std::size_t index, const fs::path& local, const std::string& remote_path,
                                       const std::string& name, std::uint64_t local_size, UnfinishedKey& key) {
  UnfinishedUploads& record = up_->unfinished;
  bool started_writing = false;  // only a file this batch began may be resumed on retry
  int failed_without_progress = 0;
  int failed_checks = 0;  // in a row
  // The furthest byte any attempt of this file reached: only bytes past it
  // are progress, so attempts that end at the same point each time end.
  std::uint64_t furthest = 0;
  // The last attempt did not end on the server's refusal: a lost connection, a time limit.
  bool lost = true;
  for (std::uint64_t attempt = 1;; ++attempt) {
    if (auto why = batch_stop()) return Err(*why);
    if (attempt > 1) {
      // A server that refused (the open, a write, the close, the size it
      // told after confirming the file) lost no connection: the file goes
      // again on a new one all the same.
      if (!lost)
        info("⚠️ Sending " + name + " again on a new connection (Attempt " + std::to_string(attempt) + ")...");
      else
        info("⚠️ Connection lost. Re-establishing connection (Attempt " + std::to_string(attempt) + ")...");
      emit_progress(0, "Reconnecting...", name);
      // The server this batch started on, with its own login.
      bool untrusted = false;
      auto conn = connect_again(*wrapper_, *ftp_, app_, [this] { return stop_reason(); }, &untrusted);
      if (!conn) {
        if (auto why = batch_stop()) return Err(*why);
        // A refused password, or a server that is no longer the one trusted,
        // will be refused the same way every 5 s for ever.
        if (is_login_refusal(conn.error()) || untrusted) {
          error("Reconnect failed: " + conn.error());
          return Err(conn.error());
        }
        error("Reconnect failed: " + conn.error() + ". Waiting...");
        lost = true;
        retry_wait();
        continue;
      }
      wrapper_->connection() = std::move(conn).value();
      install_stop();
      log_line("✅ Reconnected successfully.");
      emit_log("Reconnected successfully.", "success");
      // The same server under another address (FTP): its record moves along.
      if (UnfinishedKey now = file_key(remote_path); !(now == key)) {
        if (auto moved = record.find(key)) {
          record.put(now, *moved);
          record.remove(key);
        }
        key = std::move(now);
      }
    }

    // Its first attempt may have begun ahead, while the file before it ended.
    current_ = index;
    std::unique_ptr<Prepared> mine;
    if (attempt == 1 && !ahead_.empty() && ahead_.front()->index == index) {
      mine = std::move(ahead_.front());
      ahead_.pop_front();
    } else {
      drop_ahead();
    }
    std::optional<UnfinishedFile> left;
    UnfinishedFile begun;
    std::uint64_t offset = 0;
    std::unique_ptr<FileSource> file;
    std::unique_ptr<ProgressTrackingReader> reader;
    std::unique_ptr<AdvancingRecord> source;
    if (mine) {
      left = mine->left;
      begun = mine->begun;
      file = std::move(mine->file);
      reader = std::move(mine->reader);
      source = std::move(mine->source);
    } else {
    // A retry goes on from what the server holds only when that is this
    // batch's own beginning (or the batch was asked to resume anyway): an older
    // file there would otherwise become the head of this one.
    const bool retry_resumes = attempt > 1 && (started_writing || req_.conflict_action == "resume");
    // Only a resume or a skip looks at what the server holds; an overwrite's
    // first attempt saves the round trips.
    const bool ask_remote = retry_resumes || req_.conflict_action == "skip" || req_.conflict_action == "resume";
    auto remote = ask_remote ? session().remote_size(remote_path) : std::nullopt;
    // A file this program began and did not close whole (in this run or an
    // earlier one) counts only up to where it is known whole: its size may
    // cover a refused write, or writes never answered.
    left = record.find(key);
    std::optional<std::uint64_t> whole = remote;
    if (remote && left) whole = left->whole_of(*remote);
    if (whole && retry_resumes && *whole < local_size) {
      offset = *whole;
      info("Retry #" + std::to_string(attempt) + ": Resuming " + name + " from " + std::to_string(offset) +
           " bytes");
    } else if (remote && req_.conflict_action == "skip") {
      if (*remote == local_size && !left) {
        info("Skipping " + name + " (Exists)");
        return FileEnd::Skipped;
      }
    } else if (remote && req_.conflict_action == "resume") {
      if (*whole < local_size) {
        offset = *whole;
        info("Resuming " + name + " from " + std::to_string(offset) + " bytes");
      } else if (*remote == local_size && !left) {
        return FileEnd::Skipped;
      }
    }

    // A local file that cannot be read will not become readable by retrying.
    auto opened = FileSource::open(local);
    if (!opened) return Err("File open error: " + opened.error());
    file = std::move(*opened);
    if (offset > 0) {
      if (auto s = file->seek(offset); !s) return Err("Seek failed: " + s.error());
    }
    // Recorded before the first write, so a killed program leaves it behind.
    // Past a resume's offset a longer remote file holds a tail of no known
    // source; otherwise only the writes of this attempt may be unanswered.
    if (offset > 0 && remote && *remote > offset) begun.whole_up_to = offset;
    begun.window = session().unanswered_limit();
    record.put(key, begun);

    meter_->restart();
    reader = std::make_unique<ProgressTrackingReader>(*file, app_, name, local_size, offset, flags());
    source = std::make_unique<AdvancingRecord>(*reader, record, key, begun);
    }
    auto outcome =
        session().upload_then(remote_path, offset, local_size, *source, [this] { return prepare_ahead(); });
    // The files after it wait for it: a failure is retried first, alone.
    reported_size_ = outcome.reported_size;
    if (!outcome.ok()) drop_ahead();
    if (outcome.ok()) {
      record.remove(key);
      if (outcome.size_unchecked)
        info("⚠️ The size of " + remote_path + " on the server could not be checked: the server reports none");
      return FileEnd::Uploaded;
    }
    if (outcome.opened) {
      started_writing = true;
      // The bytes answered in order (or the cut back) tell where it is whole.
      if (outcome.confirmed_end) record.put(key, {outcome.confirmed_end, begun.window});
    } else if (left) {
      // The server never opened it: the file is as it was.
      record.put(key, *left);
    } else {
      record.remove(key);
    }
    if (outcome.damaged && outcome.confirmed_end)
      error(remote_path + " on the server is damaged from byte " + std::to_string(*outcome.confirmed_end) + ": " +
            *outcome.damaged);
    const std::string& e = *outcome.error;
    if (e.find(kSupersededText) != std::string::npos) return Err(kSupersededText);
    if (e.find("Server rejected path") != std::string::npos || e.find("Login failed") != std::string::npos)
      return Err(e);
    if (outcome.permanent && e.find(kCancelledText) == std::string::npos) return Err(e);
    error("Attempt " + std::to_string(attempt) + " failed: " + e);
    lost = !outcome.refused || session().broken();
    failed_checks = outcome.failed_check ? failed_checks + 1 : 0;
    if (failed_checks >= kMaxFailedChecks) return Err(e);
    // Moved further: past this attempt's start, and past the furthest point
    // of every earlier attempt, by what the server acknowledged (SFTP), or by
    // what went out (FTP, which acknowledges nothing before the end). Bytes
    // read for writes the server then refused moved nothing.
    const std::uint64_t reached = outcome.confirmed_end ? *outcome.confirmed_end : reader->transferred();
    const bool moved = reached > std::max(offset, furthest);
    furthest = std::max(furthest, reached);
    if (moved && !outcome.failed_check) failed_without_progress = 0;
    if (++failed_without_progress >= kMaxFailedAttempts) return Err(e);
    double pct = local_size == 0 ? 0.0 : static_cast<double>(offset) / static_cast<double>(local_size) * 100.0;
    emit_progress(pct, "⚠️ Retrying in 5s (Attempt " + std::to_string(attempt + 1) + ")", name);
    retry_wait();
  }
}

Result<void> Batch::run() {
  std::lock_guard<std::mutex> hold(wrapper_->lock());
  // A session an earlier operation gave up is replaced before the first attempt.
  reopen_if_broken(*wrapper_, *ftp_, app_, [this] { return stop_reason(); });
  install_stop();
  if (auto data = app_.data_dir()) up_->unfinished.use_file(*data / UnfinishedUploads::kFileName);
  // What goes wrong with the record itself is told in this batch's log.
  up_->unfinished.set_notice_sink([this](const std::string& m) { emit_log(m, "info"); });
  // A Stop ends a wait for another copy's lock on it.
  up_->unfinished.set_stop([this] { return stop_reason().has_value(); });
  struct ClearStop {
    Batch* b;
    ~ClearStop() {
      b->report_dropped();
      b->session().set_stop_check(nullptr);
      // What waits in memory for another copy's lock goes in now if it can.
      b->up_->unfinished.flush();
      b->up_->unfinished.set_stop(nullptr);
      b->up_->unfinished.set_notice_sink(nullptr);
    }
  } clear{this};

  local_ = fs::path(req_.local_path);
  const fs::path& local = local_;
  if (req_.is_directory) items_ = collect_items(local);
  else items_.push_back({local, false});

  std::string trimmed = req_.local_path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string top = fs::path(trimmed).filename().native();
  if (top.empty() || top == "." || top == "..") return Err("Invalid local path: " + path_to_utf8(local));
  if (!is_valid_utf8(top)) return Err("Invalid local path (name is not valid UTF-8): " + utf8_lossy(top));
  if (has_line_break_or_nul(req_.remote_target) || has_line_break_or_nul(top))
    return Err("Invalid remote path (CR, LF or NUL): " + utf8_lossy(req_.remote_target));

  base_ = req_.remote_target;
  if (req_.is_directory) {
    base_ = trim_trailing_slashes(req_.remote_target) + "/" + top;
    if (auto r = session().make_dir(req_.remote_target, top); !r)
      return Err("Server rejected parent directory: " + r.error());
  }
  if (items_.empty()) return Ok();

  for (std::size_t index = 0; index < items_.size(); ++index) {
    const BatchItem& item = items_[index];
    if (auto why = batch_stop()) {
      report_dropped();
      return Err(*why);
    }
    const bool ahead = !ahead_.empty() && ahead_.front()->index == index;
    auto placed = ahead ? Result<Placed>(ahead_.front()->at) : place(item);
    if (!placed) return Err(placed.error());
    const Placed& at = *placed;

    if (item.is_dir) {
      if (auto r = session().make_dir(at.remote_folder, at.remote_name); !r)
        return Err("Server rejected path: " + r.error());
      continue;
    }
    std::uint64_t size = 0;
    if (ahead) {
      size = ahead_.front()->size;
    } else {
      std::error_code ec;
      size = fs::file_size(item.path, ec);
      if (ec) return Err("Meta error: " + os_error_text(ec));
    }
    std::string name = path_to_utf8(item.path.filename());
    auto end = upload_one(index, item.path, at.remote_path, name, size);
    if (!end) return Err(end.error());
    Json done = Json::object();
    done["local_path"] = path_to_utf8(item.path);
    done["relative_path"] = at.rel;
    done["size"] = size;
    done["skipped"] = *end == FileEnd::Skipped;
    if (req_.job != 0) done["job"] = req_.job;
    (void)app_.emit("upload-file-done", done);
  }
  return Ok();
}

}  // namespace

Result<void> run_batch(const BatchRequest& req, const std::shared_ptr<ConnectionWrapper>& wrapper,
                       const std::shared_ptr<FtpState>& ftp, const std::shared_ptr<UploadState>& up,
                       const core::App& app, std::uint64_t generation, std::uint64_t limit) {
  Batch b(req, wrapper, ftp, up, app, generation, limit);
  return b.run();
}

}  // namespace kestrelbay::upload
