// The sorter's copy in a process of its own, for the tests that preload a shim into it.
//   kb_copy_child copy FROM TO    exit 0 once copied, else 1 with the error on standard output
//   kb_copy_child sweep DIR SECS  removes the part files of dead copies from DIR, where no
//                                 locks can be had those nothing changed for SECS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sorter/file_ops.hpp"

int main(int argc, char** argv) {
  using namespace kestrelbay::sorter;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "copy" && argc == 4) {
    auto r = copy_file_noreplace(argv[2], argv[3]);
    if (r) return 0;
    std::fputs(r.error().c_str(), stdout);
    return 1;
  }
  if (what == "sweep" && argc == 4) {
    remove_dead_copy_parts(argv[2], std::chrono::seconds(std::atoll(argv[3])));
    return 0;
  }
  std::fputs("usage: kb_copy_child copy FROM TO | sweep DIR SECS\n", stderr);
  return 2;
}
