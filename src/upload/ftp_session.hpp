#pragma once
// FTP and FTPS (explicit AUTH TLS, or implicit TLS from the first byte) over our
// own sockets and OpenSSL. Passive data connections only: EPSV, else PASV to the
// control connection's own address.
#include <memory>
#include <optional>
#include <string>

#include "upload/net.hpp"
#include "upload/session.hpp"

namespace kestrelbay::upload {

enum class FtpSecurity { Plain, Explicit, Implicit };

// The text of every command on a control connection that was lost.
inline constexpr const char* kLostText = "control connection lost";

struct FtpReply {
  int code = 0;
  std::string text;  // every line of the reply, joined by "\n"
  // The reply as error and log text, with the peer's control characters escaped.
  std::string line() const;
};

class FtpSession final : public RemoteSession {
 public:
  // Opens, upgrades and logs in. Errors are the page's texts: "FTP Connect failed: ",
  // "FTPS TCP Connect failed: ", "Explicit TLS Upgrade failed: ",
  // "Implicit TLS Upgrade failed: ", "FTP Login failed: ".
  // `untrusted`, when given, is set when the failure was the server's certificate.
  static Result<std::unique_ptr<FtpSession>> open(const ConnectParams& params, FtpSecurity security,
                                                  bool implicit_wording = false, bool* untrusted = nullptr);
  ~FtpSession() override;

  SessionKind kind() const override { return tls_ ? SessionKind::Tls : SessionKind::Plain; }
  Result<void> make_dir(const std::string& parent, const std::string& name) override;
  std::optional<std::uint64_t> remote_size(const std::string& path) override;
  UploadOutcome upload(const std::string& path, std::uint64_t offset, std::uint64_t expected_size,
                       ByteSource& source) override;
  void quit() override;
  std::string server_identity() const override { return identity_; }
  bool broken() const override { return broken_; }
  // The data connection delivers in order: what the server holds is a whole beginning.
  std::uint64_t unanswered_limit() const override { return 0; }

  // Remote file work (ftp_session_files.cpp).
  RemoteResult<std::vector<RemoteEntry>> list_dir(const std::string& path) override;
  RemoteStatus download(const std::string& path, bool enter_folder, const DownloadSink& sink,
                        std::optional<std::uint64_t> listed_size = std::nullopt) override;
  RemoteStatus remove_file(const std::string& path, bool enter_folder) override;
  RemoteStatus remove_dir(const std::string& path) override;
  RemoteStatus rename(const std::string& from, const std::string& to) override;
  RemoteStatus create_dir(const std::string& path) override;
  RemoteResult<bool> is_dir_followed(const std::string& path) override;
  RemoteResult<std::string> canonical_path(const std::string& path) override;
  // Whether FEAT names MLST (then folders are read with MLSD); asked once.
  bool offers_mlsd();

  // One command and its final reply. A line with CR, LF or NUL is refused unsent.
  Result<FtpReply> command(const std::string& line);
  // A reply of the 2xx/3xx kind expected, else the reply line as the error.
  Result<FtpReply> expect(const std::string& line, int first_digit);
  bool data_was_reused() const { return last_data_reused_; }
  bool uses_epsv() const { return epsv_ok_; }

 private:
  FtpSession() = default;
  // One whole reply, however many lines, within one deadline whatever the peer sends.
  Result<FtpReply> read_reply(const StopCheck& stop);
  Result<FtpReply> read_reply_until(net::Clock::time_point deadline, const StopCheck& stop);
  Result<std::string> read_line(net::Clock::time_point deadline, const StopCheck& stop);
  // Marks the control connection lost and closes it: once a reply is late or
  // out of step, no later command may read what is left of it.
  Error lose(std::string why);
  // The stop check of one exchange: at once while connecting, with a short grace
  // afterwards so a cancel does not cut a reply in half.
  StopCheck exchange_stop() const;
  // The server's answer to a transfer that ended (or was broken off): read whatever
  // the cancel says, so the control connection stays in step for the next one.
  // After the client gave a transfer up (`abandoned`), a preliminary reply with
  // nothing behind it is the answer too.
  Result<FtpReply> transfer_answer(bool abandoned = false);
  // Whether reply bytes have arrived unasked: the buffer, else what the control
  // connection holds now, taken in without waiting.
  bool reply_waiting();
  // Ends a data connection that is given up: a TLS close first, so the server
  // keeps the session that later data connections resume.
  void abandon_data(net::Stream& data);
  Result<net::Stream> open_data();
  Result<void> login(const std::string& user, const std::string& password);
  // The opening of every transfer (STOR, RETR, LIST, MLSD): a passive data
  // connection, the verb, its 1xx reply, then TLS on the data connection when the
  // control has it.
  struct DataStart {
    std::optional<net::Stream> data;  // set when the transfer runs
    std::optional<FtpReply> refused;  // the verb's own reply when it was not 1xx
    std::string error;                // otherwise: what failed on the way
  };
  DataStart start_data(const std::string& verb, const StopCheck& stop);
  Result<void> secure_data(net::Stream& data, const StopCheck& stop);
  RemoteResult<std::string> read_listing(const std::string& verb);
  RemoteStatus enter_folder_of(const std::string& path, std::string& name);

  net::Stream control_;
  std::shared_ptr<SSL_CTX> ctx_;
  bool tls_ = false;
  bool broken_ = false;
  bool connecting_ = true;
  bool epsv_ok_ = true;
  bool last_data_reused_ = false;
  // The last transfer given up ended on a preliminary reply: its final one may follow.
  bool late_reply_possible_ = false;
  std::optional<bool> mlsd_;
  // The folder the last CWD entered, when it was an absolute path and no
  // folder was removed or renamed since: an upload into it needs no CWD again.
  std::optional<std::string> cwd_;
  std::string host_;
  std::string identity_;  // "ftp <address connected to> <port>"
  std::string inbuf_;
  SessionTimeouts timeouts_;
};

// Folder and name of a remote path split at its last "/": "/a/b.jpg" -> "/a", "b.jpg";
// "b.jpg" -> "/", "b.jpg"; "/b.jpg" -> "/", "b.jpg".
std::pair<std::string, std::string> split_remote_path(const std::string& path);

}  // namespace kestrelbay::upload
