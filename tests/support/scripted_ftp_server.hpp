#pragma once
// A small FTP server on 127.0.0.1 whose folders answer LIST and MLSD with lines
// the test writes, for listings no real server makes (odd layouts, hostile
// names), and STOR that keeps what it receives (with REST) among the files.
// Any user and password log in; EPSV passive data only; no TLS.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrelbay::testing {

class ScriptedFtpServer {
 public:
  struct Options {
    bool offer_mlsd = false;  // FEAT names MLST, MLSD answers
    // The first this many STORs are answered 450 before any data connection,
    // the file left as it was (a busy or briefly failing server).
    int refused_stors = 0;
    // SIZE of a file a STOR wrote answers one byte more than it holds.
    bool stored_size_plus_one = false;
  };
  ScriptedFtpServer() : ScriptedFtpServer(Options{}) {}
  explicit ScriptedFtpServer(Options options);
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // A folder ("/", "/a/b") and what LIST and MLSD send for it (lines with CRLF).
  void set_folder(const std::string& path, std::string list_text, std::string mlsd_text = "");
  // A file RETR and SIZE know, by its full path.
  void set_file(const std::string& path, std::string bytes);
  // A file's bytes now (what set_file or a STOR left); empty when there is none.
  std::string file(const std::string& path) const;
  // A file whose RETR answers `control_text` (raw reply lines) on the control
  // connection, then opens the data connection and sends nothing on it until
  // the client closes it.
  void set_stalled_file(const std::string& path, std::string control_text);
  // A file whose RETR sends `head` on the data connection and then waits for
  // the client to give the transfer up. Once the client closes the data
  // connection the server answers `abort_text` (raw reply lines) and, when
  // given, `late_text` a moment later.
  struct AbortedFile {
    std::uint64_t size = 0;  // what SIZE says
    std::string head;
    std::string abort_text;
    std::string late_text;
  };
  void set_aborted_file(const std::string& path, AbortedFile file);
  // How many transfers of such files sent their head and wait on the client,
  // how many the client gave up, and how many late replies went out after that.
  int transfers_waiting() const { return waiting_.load(); }
  int transfers_given_up() const { return given_up_.load(); }
  int late_replies_sent() const { return late_sent_.load(); }
  // How many control connections were made.
  std::size_t sessions() const;
  // Every command line received so far, in order.
  std::vector<std::string> commands() const;

 private:
  void accept_loop();
  void serve(int fd);
  std::string resolve(const std::string& cwd, const std::string& arg) const;

  Options options_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::string>> folders_;
  std::map<std::string, std::string> files_;
  std::set<std::string> stored_;  // files a STOR wrote
  std::map<std::string, std::string> stalled_;
  std::map<std::string, AbortedFile> aborted_;
  std::atomic<int> waiting_{0};
  std::atomic<int> given_up_{0};
  std::atomic<int> late_sent_{0};
  std::vector<std::string> commands_;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::vector<int> session_fds_;
};

}  // namespace kestrelbay::testing
