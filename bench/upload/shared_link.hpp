#pragma once
// A link between two network namespaces whose round trip and bandwidth every
// connection over it shares, as on a real uplink: the server runs in one, the
// clients in the other. This kernel has no netem, so the delay comes from
// vde_switch and wirefilter (Debian's vde-switch and vde-wirefilter) between
// two tap devices, each way by half the round trip; the bandwidth from a
// token bucket (tc tbf) on each tap. The link's own processes run off the
// cores the benchmark was given where the machine has others. Needs root.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.hpp"

namespace kestrelbay::bench {

class SharedLink {
 public:
  static constexpr const char* kServerAddress = "10.58.0.1";

  SharedLink(std::chrono::milliseconds round_trip, int mbit)
      : tag_(std::to_string(::getpid())), server_ns_("kb-link-s-" + tag_), client_ns_("kb-link-c-" + tag_),
        dir_(std::filesystem::temp_directory_path() / ("kb-link-" + tag_)) {
    if (::geteuid() != 0) {
      why_ = "not root";
      return;
    }
    if (run("command -v vde_switch >/dev/null && command -v wirefilter >/dev/null") != 0) {
      why_ = "vde_switch or wirefilter missing (apt-get install vde-switch vde-wirefilter)";
      return;
    }
    std::filesystem::create_directories(dir_);
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const std::string s = "ip -n " + server_ns_ + " ", c = "ip -n " + client_ns_ + " ";
    const std::string in_s = "ip netns exec " + server_ns_ + " ";
    const std::string d = dir_.string();
    const std::string off = off_cores();
    const std::string rate = std::to_string(mbit) + "mbit";
    const long one_way = static_cast<long>(round_trip.count() / 2);
    auto step = [&](const std::string& cmd, const char* what) {
      if (!why_.empty()) return;
      if (run(cmd + " </dev/null >>" + d + "/setup.log 2>&1") != 0) why_ = std::string(what) + " failed (see " + d + "/setup.log)";
    };
    step("ip netns add " + server_ns_ + " && ip netns add " + client_ns_, "ip netns add");
    added_ = why_.empty();
    step(s + "link set lo up && " + c + "link set lo up", "loopback up");
    step(s + "tuntap add dev kbtA mode tap && " + s + "tuntap add dev kbtB mode tap && " + s + "link set kbtA up && " +
             s + "link set kbtB up",
         "tap devices");
    step(in_s + off + "vde_switch --daemon --hub --tap kbtA --sock " + d + "/switch --pidfile " + d + "/switch.pid",
         "vde_switch");
    // wirefilter reads its own standard input for commands: it gets one that never ends.
    step(in_s + "setsid -f sh -c 'echo $$ > " + d + "/wirefilter.pid; sleep infinity | exec " + off + "wirefilter -v " +
             d + "/switch:tap://kbtB -d " + std::to_string(one_way) + "' && sleep 0.5",
         "wirefilter");
    step(s + "link set kbtB netns " + client_ns_, "moving the client's tap");
    step(s + "addr add " + kServerAddress + "/24 dev kbtA && " + c + "addr add 10.58.0.2/24 dev kbtB && " + c +
             "link set kbtB up && " + s + "link set kbtA up",
         "addresses");
    step("tc -n " + client_ns_ + " qdisc add dev kbtB root tbf rate " + rate + " burst 64kb limit 8mb && tc -n " +
             server_ns_ + " qdisc add dev kbtA root tbf rate " + rate + " burst 64kb limit 8mb",
         "tc tbf");
  }
  ~SharedLink() {
    enter_home();
    std::string d = dir_.string();
    (void)run("[ -f " + d + "/wirefilter.pid ] && kill -- -$(cat " + d + "/wirefilter.pid) 2>/dev/null");
    (void)run("[ -f " + d + "/switch.pid ] && kill $(cat " + d + "/switch.pid) 2>/dev/null");
    if (added_) (void)run("ip netns del " + server_ns_ + " 2>/dev/null; ip netns del " + client_ns_ + " 2>/dev/null");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (home_ >= 0) ::close(home_);
  }
  SharedLink(const SharedLink&) = delete;
  SharedLink& operator=(const SharedLink&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why_not() const { return why_; }
  // The calling thread (and what it starts from now on) moves into a side.
  bool enter_server() { return enter(server_ns_); }
  bool enter_client() { return enter(client_ns_); }
  void enter_home() {
    if (home_ >= 0) (void)::setns(home_, CLONE_NEWNET);
  }

 private:
  bool enter(const std::string& ns) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }
  // "taskset -c LIST " for the online cores this process was not given, if any;
  // KB_BENCH_LINK_CORES, when set, names them instead (a machine whose other
  // cores are taken by other work).
  static std::string off_cores() {
    if (const char* cores = std::getenv("KB_BENCH_LINK_CORES"); cores && *cores)
      return "taskset -c " + std::string(cores) + " ";
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return {};
    std::string list;
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < n && i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &mine)) continue;
      list += (list.empty() ? "" : ",") + std::to_string(i);
    }
    return list.empty() ? std::string() : "taskset -c " + list + " ";
  }

  std::string tag_, server_ns_, client_ns_;
  std::filesystem::path dir_;
  int home_ = -1;
  bool added_ = false;
  std::string why_;
};

}  // namespace kestrelbay::bench
