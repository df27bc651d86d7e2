#include "sorter/card_import_settler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/no_replace.hpp"
#include "sorter/card_import_compare.hpp"

namespace kestrelbay::sorter::importing {

// One file that cannot be flushed or named does not take the others with it:
// each whole file gets its name, a failed one's temporary file goes, and the
// first failure is the answer. A device whose flush failed once is never
// trusted again in this import.
Result<void> Settler::settle(Batch& batch, std::size_t self) {
  std::optional<std::string> first;
  for (const auto& p : batch.files) batch.devices.insert(p.dev());
  for (dev_t dev : batch.devices) {
    int fd = -1;
    {
      std::lock_guard lock(mu_);
      if (auto it = devices_.find(dev); it != devices_.end()) fd = it->second[self].get();
    }
    int err = fd < 0 ? EBADF : ::syncfs(fd) == 0 ? 0 : errno;
    std::lock_guard lock(mu_);
    if (err) failed_.emplace(dev, os_error_text(err));
  }
  std::map<dev_t, std::string> failed;
  {
    std::lock_guard lock(mu_);
    failed = failed_;
  }
  for (auto& p : batch.files) {
    const std::string temp = joined(p.dir(), p.temp_name);
    if (auto bad = failed.find(p.dev()); bad != failed.end()) {
      ::unlink(temp.c_str());
      if (!first) first = could_not("write", joined(p.dir(), p.final_name), bad->second);
      continue;
    }
    std::string name = p.final_name;
    const int lock_fd = p.lock->fd.get();
    const ReservingNote note = [&name, lock_fd](std::string_view) { return note_reservation(lock_fd, name); };
    int free_again = 0;
    for (int n = 1;; ++n) {
      const std::string to = joined(p.dir(), name);
      int err = rename_noreplace_at(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), p.size > 0 ? &note : nullptr);
      if (err == 0) break;
      // An empty name a killed import reserved is this file's, not one to number around.
      if (err == EEXIST && p.size > 0) {
        const int taken = take_over_reservation(p.dir(), name, temp);
        if (taken == 0) break;
        if (taken == ENOENT && free_again++ < 3) {
          --n;
          continue;
        }
      }
      // Something else took the name since it was chosen: another import of
      // the same card, whose file is this one, or a different file.
      if (err == EEXIST && holds_same_file(to, temp)) {
        ::unlink(temp.c_str());
        break;
      }
      if (err != EEXIST || n == INT_MAX) {
        ::unlink(temp.c_str());
        if (!first) first = could_not("write", joined(p.dir(), p.final_name), os_error_text(err));
        break;
      }
      name = numbered(p.final_name, n);
    }
  }
  for (dev_t dev : batch.devices)
    if (auto bad = failed.find(dev); !first && bad != failed.end() && !batch.writing.empty())
      first = could_not("write", batch.writing, bad->second);
  batch.files.clear();
  if (first) return Err(*first);
  return Ok();
}

}  // namespace kestrelbay::sorter::importing
