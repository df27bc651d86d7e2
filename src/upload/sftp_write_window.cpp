#include "upload/sftp_write_window.hpp"

#include <algorithm>

namespace kestrelbay::upload {

using Clock = std::chrono::steady_clock;

Result<std::uint64_t> WriteWindow::send(FileWrites& cur, Lookahead* ahead) {
  const auto idle = link_.data_idle();
  const StopCheck stop = link_.stop_check();  // one grace for the whole file
  auto deadline = Clock::now() + idle;
  bool asked = false;
  auto fail = [&](const std::string& why) { return Err(cur.failure.value_or("Write error: " + why)); };
  for (;;) {
    auto took = take_answers(cur);
    if (!took) return fail(took.error());
    bool progress = *took;
    // The next file writes only behind a current one read whole and sound: a
    // failure of the current one is answered first, and the next waits.
    FileWrites* next = nullptr;
    const bool near_end = cur.eof || (cur.end >= cur.offset && cur.end - cur.offset <= kOpenAhead);
    if (ahead && near_end && !cur.failure) {
      if (!asked) {
        asked = true;
        ahead->current_near_end();
        // The ask may have moved the link (a listing): what came is taken first.
        continue;
      }
      if (cur.eof) next = ahead->next_writes();
    }
    if (next) {
      auto theirs = take_answers(*next);
      if (!theirs) return fail(theirs.error());
      progress = progress || *theirs;
    }
    FileWrites* room = has_room(cur, next) ? &cur : next && has_room(*next, &cur) ? next : nullptr;
    if (room) {
      if (auto why = link_.stop_now()) room->failure = "Write error: " + *why;
      else add_request(*room);
      // A read held back by the speed limit is no silence of the server.
      progress = true;
    }
    if (progress) deadline = Clock::now() + idle;
    if (cur.done()) {
      // A file read whole in its last step (an empty one) still opens the next.
      if (ahead && !asked && cur.eof && !cur.failure) ahead->current_near_end();
      break;
    }
    // Each request goes out at once: the server has work while the next is read.
    auto moved = link_.pump();
    if (!moved) return fail(moved.error());
    if (*moved) {
      deadline = Clock::now() + idle;
      continue;
    }
    if (has_room(cur, next) || (next && has_room(*next, &cur))) continue;
    auto waited = link_.wait(deadline, idle, stop);
    if (!waited) return fail(waited.error());
  }
  if (cur.failure) return Err(*cur.failure);
  return cur.acked;
}

Result<void> WriteWindow::feed_until(Lookahead* ahead, const std::function<bool()>& ready,
                                     std::chrono::milliseconds limit, const StopCheck& stop) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    FileWrites* next = ahead ? ahead->next_writes() : nullptr;
    if (next) {
      // Its own failures stay its own: the current file's answers are what is waited for.
      if (auto took = take_answers(*next); !took) return Err(took.error());
      if (has_room(*next, nullptr)) {
        if (auto why = link_.stop_now()) next->failure = "Write error: " + *why;
        else add_request(*next);
      }
    }
    if (ready()) return Ok();
    auto moved = link_.pump();
    if (!moved) return Err(moved.error());
    if (*moved) continue;
    if (next && has_room(*next, nullptr)) continue;
    if (auto waited = link_.wait(deadline, limit, stop); !waited) return Err(waited.error());
  }
}

Result<bool> WriteWindow::take_answers(FileWrites& f) {
  bool took = false;
  while (!f.pending.empty()) {
    auto r = link_.take_reply(f.pending.front().id);
    if (!r) break;
    took = true;
    const std::uint64_t n = f.pending.front().len;
    f.pending.pop_front();
    f.unanswered -= n;
    if (r->type != sftp::kStatus)
      return Err(link_.malformed("a write answered with a message of type " + std::to_string(r->type)).message);
    if (f.refused) continue;
    if (r->status == sftp::kFxOk) {
      f.acked += n;
      f.source->acknowledged(f.start + f.acked);
    } else {
      f.refused = true;
      if (!f.failure) f.failure = "Write error: " + sftp::status_text("FXP write failed", r->status);
    }
  }
  return took;
}

bool WriteWindow::has_room(const FileWrites& f, const FileWrites* other) const {
  const std::uint64_t out = f.unanswered + (other ? other->unanswered : 0);
  const std::size_t requests = f.pending.size() + (other ? other->pending.size() : 0);
  return f.reading() && out + link_.write_length() <= kWriteWindow && requests < kMaxRequestsOut;
}

void WriteWindow::add_request(FileWrites& f) {
  const std::size_t len = link_.write_length();
  std::string& out = link_.outgoing();
  const std::size_t at = out.size();
  const std::size_t header = sftp::write_header_size(f.handle);
  const std::uint32_t id = link_.new_id();
  sftp::put_write_header(out, id, f.handle, f.offset, 0);
  out.resize(at + header + len);
  std::size_t filled = 0;
  while (filled < len) {
    auto got = f.source->read(out.data() + at + header + filled, std::min(kReadStep, len - filled));
    if (!got) {
      f.failure = "Read error: " + got.error();
      break;
    }
    if (*got == 0) {
      f.eof = true;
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
  sftp::set_write_length(out, at, f.handle, static_cast<std::uint32_t>(filled));
  f.pending.push_back({id, filled});
  f.unanswered += filled;
  f.offset += filled;
}

}  // namespace kestrelbay::upload
