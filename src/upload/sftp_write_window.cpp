#include "upload/sftp_write_window.hpp"

#include <algorithm>

namespace kestrelbay::upload {

using Clock = std::chrono::steady_clock;

Result<std::uint64_t> WriteWindow::send(ByteSource& source) {
  const auto idle = link_.data_idle();
  const StopCheck stop = link_.stop_check();  // one grace for the whole file
  const std::size_t len = link_.write_length();
  auto deadline = Clock::now() + idle;
  std::optional<std::string> failure;  // no more reading; what is out is still answered
  bool eof = false;
  auto has_room = [&] {
    return !eof && !failure && unanswered_ + len <= kWriteWindow && pending_.size() < kMaxRequestsOut;
  };
  for (;;) {
    while (!pending_.empty()) {
      auto r = link_.take_reply(pending_.front().id);
      if (!r) break;
      const std::uint64_t n = pending_.front().len;
      pending_.pop_front();
      unanswered_ -= n;
      deadline = Clock::now() + idle;
      if (r->type != sftp::kStatus) {
        auto bad = link_.malformed("a write answered with a message of type " + std::to_string(r->type));
        return Err(failure.value_or("Write error: " + bad.message));
      }
      if (refused_) continue;
      if (r->status == sftp::kFxOk) {
        acked_ += n;
        source.acknowledged(start_ + acked_);
      } else {
        refused_ = true;
        if (!failure) failure = "Write error: " + sftp::status_text("FXP write failed", r->status);
      }
    }
    if (has_room()) {
      if (auto why = link_.stop_now()) {
        failure = "Write error: " + *why;
      } else {
        add_request(source, len, eof, failure);
        // A read held back by the speed limit is no silence of the server.
        deadline = Clock::now() + idle;
      }
    }
    if (pending_.empty() && (eof || failure)) break;
    // Each request goes out at once: the server has work while the next is read.
    auto moved = link_.pump();
    if (!moved) return Err(failure.value_or("Write error: " + moved.error()));
    if (*moved) {
      deadline = Clock::now() + idle;
      continue;
    }
    if (has_room()) continue;
    auto waited = link_.wait(deadline, idle, stop);
    if (!waited) return Err(failure.value_or("Write error: " + waited.error()));
  }
  if (failure) return Err(*failure);
  return acked_;
}

void WriteWindow::add_request(ByteSource& source, std::size_t len, bool& eof, std::optional<std::string>& failure) {
  std::string& out = link_.outgoing();
  const std::size_t at = out.size();
  const std::size_t header = sftp::write_header_size(handle_);
  const std::uint32_t id = link_.new_id();
  sftp::put_write_header(out, id, handle_, offset_, 0);
  out.resize(at + header + len);
  std::size_t filled = 0;
  while (filled < len) {
    auto got = source.read(out.data() + at + header + filled, std::min(kReadStep, len - filled));
    if (!got) {
      failure = "Read error: " + got.error();
      break;
    }
    if (*got == 0) {
      eof = true;
      break;
    }
    filled += *got;
  }
  if (filled == 0) {
    out.resize(at);
    link_.forget(id);
    return;
  }
  out.resize(at + header + filled);
  sftp::set_write_length(out, at, handle_, static_cast<std::uint32_t>(filled));
  pending_.push_back({id, filled});
  unanswered_ += filled;
  offset_ += filled;
}

}  // namespace kestrelbay::upload
