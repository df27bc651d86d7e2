// The sign-in receiver's tests bind its fixed port 3456 on the loopback. In a
// network namespace of their own, as the end-to-end files run, another run of
// the tests on the machine, another user's or the user's own program signing
// in cannot take the port from them or answer in their place; without the
// rights for a namespace they run as they are (and CTest keeps two of its own
// apart with the port3456 lock).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool loopback_up() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &r) == 0;
  r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
  ::close(s);
  return ok;
}

// Before main, while the process has its one thread: a namespace is a thread's,
// and each thread made later takes that of the thread that makes it.
[[maybe_unused]] const bool own_network = [] {
  if (const char* isolated = std::getenv("KB_ISOLATED"); isolated && std::strcmp(isolated, "1") == 0) return true;
  const int machine = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (machine < 0) return false;
  bool ok = ::unshare(CLONE_NEWNET) == 0;
  if (ok && !loopback_up()) {
    ok = false;
    (void)::setns(machine, CLONE_NEWNET);  // no loopback there: the machine's again
  }
  ::close(machine);
  return ok;
}();

}  // namespace
