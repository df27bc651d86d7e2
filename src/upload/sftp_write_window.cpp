#include "upload/sftp_write_window.hpp"

#include <algorithm>

namespace kestrelbay::upload {

using Clock = std::chrono::steady_clock;

Result<std::uint64_t> WriteWindow::send(FileWrites& cur, Lookahead* ahead) {
  const auto idle = link_.data_idle();
  const StopCheck stop = link_.stop_check();  // one grace for the whole file
  auto deadline = Clock::now() + idle;
  auto fail = [&](const std::string& why) { return Err(cur.failure.value_or("Write error: " + why)); };
  for (;;) {
    auto took = take_all(&cur, ahead);
    if (!took) return fail(took.error());
    bool progress = *took;
    // Files ahead write only behind a current one read whole and sound: a
    // failure of the current one is answered first, and they wait.
    const bool sound = ahead && !cur.failure;
    // The ask may move the link (a listing): what came is taken first.
    if (sound && follow(cur, ahead)) continue;
    FileWrites* next = sound && cur.eof ? ahead->next_writes() : nullptr;
    if (next && follow(*next, ahead)) continue;
    FileWrites* room = has_room(cur, &cur, ahead) ? &cur : next && has_room(*next, &cur, ahead) ? next : nullptr;
    if (room) {
      if (auto why = link_.stop_now()) room->failure = "Write error: " + *why;
      else add_request(*room);
      // A read held back by the speed limit is no silence of the server.
      progress = true;
    }
    if (progress) deadline = Clock::now() + idle;
    if (cur.done()) {
      // A file read whole in its last step (an empty one) still opens the next.
      if (sound) (void)follow(cur, ahead);
      break;
    }
    // Each request goes out at once: the server has work while the next is read.
    auto moved = link_.pump();
    if (!moved) return fail(moved.error());
    if (*moved) {
      deadline = Clock::now() + idle;
      continue;
    }
    if (has_room(cur, &cur, ahead) || (next && has_room(*next, &cur, ahead))) continue;
    auto waited = link_.wait(deadline, idle, stop);
    if (!waited) return fail(waited.error());
  }
  if (cur.failure) return Err(*cur.failure);
  return cur.acked;
}

Result<void> WriteWindow::feed_until(Lookahead* ahead, const std::function<bool()>& ready,
                                     std::chrono::milliseconds limit, const StopCheck& stop) {
  const auto begun = Clock::now();
  for (;;) {
    FileWrites* next = nullptr;
    if (ahead) {
      // Their own failures stay their own: the current file's answers are what is waited for.
      if (auto took = take_all(nullptr, ahead); !took) return Err(took.error());
      next = ahead->next_writes();
      if (next && follow(*next, ahead)) continue;
      if (next && has_room(*next, nullptr, ahead)) {
        if (auto why = link_.stop_now()) next->failure = "Write error: " + *why;
        else add_request(*next);
      }
    }
    if (ready()) return Ok();
    auto moved = link_.pump();
    if (!moved) return Err(moved.error());
    if (*moved) continue;
    if (next && has_room(*next, nullptr, ahead)) continue;
    // On a slow link the answers waited for come behind the next file's
    // writes: each answer to those is progress too.
    if (auto waited = link_.wait(std::max(begun, link_.heard()) + limit, limit, stop); !waited)
      return Err(waited.error());
  }
}

Result<bool> WriteWindow::take_all(FileWrites* cur, Lookahead* ahead) {
  bool took = false;
  if (cur) {
    auto t = take_answers(*cur);
    if (!t) return t;
    took = *t;
  }
  if (ahead) {
    for (FileWrites* f : ahead->writing()) {
      auto t = take_answers(*f);
      if (!t) return t;
      took = took || *t;
    }
  }
  return took;
}

bool WriteWindow::follow(FileWrites& f, Lookahead* ahead) {
  if (f.followed || f.failure) return false;
  if (!f.eof && !(f.end >= f.offset && f.end - f.offset <= kOpenAhead)) return false;
  if (!ahead->near_end()) return false;
  f.followed = true;
  return true;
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

bool WriteWindow::has_room(const FileWrites& f, const FileWrites* cur, Lookahead* ahead) const {
  std::uint64_t out = cur ? cur->unanswered : 0;
  std::size_t requests = cur ? cur->pending.size() : 0;
  if (ahead) {
    for (const FileWrites* w : ahead->writing()) {
      out += w->unanswered;
      requests += w->pending.size();
    }
  }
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
