#pragma once
// What the upload suites share: the upload commands in a test app against a
// real vsftpd or sshd, and what their calls emitted or left behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "support/test_app.hpp"
#include "support/upload_args.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"

namespace kestrelbay::testing {

// Waits (bounded) until an "upload-progress" event after the first `from` ones
// went past `pct` and is short of 100.
bool wait_progress_over(TestApp& app, double pct, std::chrono::milliseconds limit, std::size_t from = 0);

// Every entry under a folder by relative path: a file's bytes, "<dir>" or
// "<link>", so stray files show too.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);

// The fixtures stay in this header: the support library itself never links the
// upload module.

// The upload commands with short reply and data limits, and a local folder.
struct FtpCommandsTest : ::testing::Test {
  TestApp app{[](core::CommandTable& t) { upload::register_commands(t); }};
  std::shared_ptr<upload::UploadState> up = app.app().try_state<upload::UploadState>();
  std::shared_ptr<upload::FtpState> ftp = app.app().try_state<upload::FtpState>();
  TempDir local;
  TempDir data;  // the data folder, where the record of unfinished uploads lives

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ftp->timeouts.reply = std::chrono::seconds(5);
    ftp->timeouts.data_idle = std::chrono::seconds(5);
  }
};

// The upload commands against the shared sshd, with a config folder of the
// test's own, so the known hosts file stays in the test.
class SftpCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shared_sshd().running()) << shared_sshd().error();
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    app_ = std::make_unique<TestApp>(upload::register_commands);
  }
  void connect(std::uint16_t port) {
    auto r = app_->call("connect_ftp", sftp_login(shared_sshd(), port));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(*r, "Connected successfully");
  }

  TempDir config_;
  TempDir data_;
  TempDir local_;
  std::unique_ptr<TestApp> app_;
};

#ifdef KB_WRITE_FAULT_SHIM
// An sshd of its own with the fault shim preloaded, steered by the control file.
struct FaultySshd {
  TempDir control_dir;  // the session, as the test user, removes the control file when the fault fires
  std::filesystem::path control = control_dir / "fault";
  SshdTestServer server{"", {"LD_PRELOAD=" KB_WRITE_FAULT_SHIM, "KB_WRITE_FAULT=" + control.string()}};
  FaultySshd() { shared_sshd().give_to_user(control_dir.path()); }
};
#endif

}  // namespace kestrelbay::testing
