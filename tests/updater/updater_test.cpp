// Against a real https site on 127.0.0.1 (openssl s_server with a throw-away CA)
// and, as root, the system's real package installer with a tiny test package.
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/recording_process_runner.hpp"
#include "support/test_app.hpp"
#include "updater/signing.hpp"

// The process environment, passed on to the spawned openssl server.
extern char** environ;

namespace kestrelbay::updater {
namespace {

namespace fs = std::filesystem;
using kestrelbay::testing::read_file;
using kestrelbay::testing::write_file;

// Name of the test package. It is also the folder under /usr/share that holds the marker file.
constexpr const char* kProbe = "kb-updater-probe";

// std::system returns the shell's exit status, so 0 means the command succeeded.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

bool probe_installed() {
  // grep -q exits 0 only when dpkg reports the package as fully installed.
  return sh(std::string("dpkg-query -W -f='${Status}' ") + kProbe + " 2>/dev/null | grep -q 'install ok installed'") == 0;
}

// Binds to port 0 on loopback so the kernel picks a free port, reads that port back with
// getsockname, and releases it for openssl to bind.
std::uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// The server counts as ready once a plain TCP connect to its port succeeds.
bool can_connect(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// The update site: a certificate for 127.0.0.1 from a CA made here, and
// `openssl s_server -WWW` serving the site folder.
class UpdateSite {
 public:
  explicit UpdateSite(const fs::path& dir) : dir_(dir), site_(dir / "site") {
    fs::create_directories(site_);
    // q appends each openssl command's output to openssl.log in the test folder.
    const std::string d = dir.string(), q = " >>" + d + "/openssl.log 2>&1";
    write_file(dir / "leaf.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    if (sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=KbUpdateTestCA -keyout " + d +
           "/ca.key -out " + d + "/ca.pem -addext basicConstraints=critical,CA:TRUE -addext "
           "keyUsage=critical,keyCertSign" + q) ||
        sh("openssl req -new -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/leaf.key -out " + d +
           "/leaf.csr" + q) ||
        sh("openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/ca.pem -CAkey " + d +
           "/ca.key -CAcreateserial -days 2 -sha256 -extfile " + d + "/leaf.ext -out " + d + "/leaf.pem" + q))
      throw std::runtime_error("openssl could not make the test certificates");
    port_ = free_port();
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    const std::string cert = d + "/leaf.pem", key = d + "/leaf.key";
    std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-WWW", "-accept", accept,
                                     "-cert", cert, "-key", key};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // s_server -WWW serves paths relative to its working directory, so the child starts in the
    // site folder.
    posix_spawn_file_actions_addchdir_np(&fa, site_.c_str());
    // Both stdout and stderr of the server go to server.log.
    posix_spawn_file_actions_addopen(&fa, 1, (d + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (d + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("could not start openssl s_server");
    posix_spawn_file_actions_destroy(&fa);
    // Until it listens: a loaded machine may take seconds to start a process.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 20 ms for up to 60 s. If the server never listens, the constructor still returns
    // and later requests fail.
    while (!can_connect(port_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Kills the server and reaps it so no zombie process is left.
  ~UpdateSite() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& name) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  // Writes a file into the served folder. Later requests read the new content, so publish can
  // replace the manifest while the server runs.
  void put(const std::string& name, std::string_view bytes) const { write_file(site_ / name, bytes); }
  // The CA certificate clients need to trust the site.
  fs::path ca() const { return dir_ / "ca.pem"; }

 private:
  fs::path dir_, site_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A real, tiny .deb that installs one marker file.
std::string make_probe_package(const fs::path& dir, const std::string& version) {
  const fs::path root = dir / "pkgroot";
  fs::create_directories(root / "DEBIAN");
  fs::create_directories(root / "usr/share" / kProbe);
  // Minimal control file. Architecture all lets it install on any machine.
  write_file(root / "DEBIAN/control", std::string("Package: ") + kProbe + "\nVersion: " + version +
                                          "\nArchitecture: all\nMaintainer: Tests <t@example.invalid>\n"
                                          "Description: update test package\n");
  write_file(root / "usr/share" / kProbe / "marker", version);
  const fs::path deb = dir / "probe.deb";
  // --root-owner-group makes the packaged files owned by root.
  if (sh("dpkg-deb --root-owner-group --build " + root.string() + " " + deb.string() + " >/dev/null 2>&1") != 0)
    throw std::runtime_error("dpkg-deb failed");
  return read_file(deb);
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Skips without dpkg-deb. Otherwise it serves a 4.4.0 package and points the updater at a
  // manifest URL, with current version 4.3.0 and the test CA, so a published 4.4.0 counts as
  // newer.
  void SetUp() override {
    if (!fs::exists("/usr/bin/dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    site = std::make_unique<UpdateSite>(tmp.path());
    package = make_probe_package(tmp.path(), "4.4.0");
    site->put("probe.deb", package);
    config.endpoints = {site->url("update.json")};
    config.public_key = key.public_key_text();
    config.current_version = "4.3.0";
    config.download_dir = tmp.path() / "downloads";
    config.ca_file = site->ca();
  }
  void TearDown() override {
    // Removes the probe package if a test installed it, so the next test starts with
    // probe_installed() false.
    if (probe_installed()) sh(std::string("dpkg -r ") + kProbe + " >/dev/null 2>&1");
  }

  void publish(const std::string& version, const std::string& signature, const std::string& file = "probe.deb") {
    // Manifest with one linux-x86_64 entry whose signature field holds the .minisig text.
    Json manifest = {{"version", version},
                     {"notes", "Faster previews"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms", {{"linux-x86_64", {{"url", site->url(file)}, {"signature", signature}}}}}};
    site->put("update.json", manifest.dump());
  }

  std::size_t leftover_downloads() const {
    // A missing download folder counts as empty.
    if (!fs::exists(config.download_dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(config.download_dir), {}));
  }

  // Members are destroyed in reverse order: site (and its server) goes before tmp, whose folder it
  // uses.
  kestrelbay::testing::TempDir tmp;
  testing::TestKey key;
  std::unique_ptr<UpdateSite> site;
  std::string package;
  UpdaterConfig config;
};

TEST_F(UpdaterTest, InstallsAVerifiedNewerPackage) {
  // A real install needs root and apt-get.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/apt-get")) GTEST_SKIP() << "installing needs root and apt-get";
  publish("4.4.0", key.signature_file(package));
  Updater updater(config);
  auto offer = updater.check();
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "4.4.0");
  EXPECT_EQ((*offer)->body, "Faster previews");
  Json j = offer_json(**offer);
  EXPECT_EQ(j["currentVersion"], "4.3.0");

  std::vector<DownloadEvent> events;
  auto done = updater.download_and_install(**offer, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(probe_installed());
  EXPECT_EQ(read_file(fs::path("/usr/share") / kProbe / "marker"), "4.4.0");
  // At least Started, one chunk and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Started);
  EXPECT_EQ(events.back().kind, DownloadEvent::Finished);
  std::uint64_t sum = 0;
  for (const auto& e : events) sum += e.chunk_length;
  // The chunk lengths sum to the whole package size, so no bytes are counted twice or missed.
  EXPECT_EQ(sum, package.size());
  EXPECT_EQ(leftover_downloads(), 0u);
  // The download folder ends up owner-only (rwx for the owner, nothing for others).
  EXPECT_EQ(fs::status(config.download_dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(UpdaterTest, OffersOnlyStrictlyNewerVersions) {
  // None of these versions is above 4.3.0: equal, older, a prerelease of 4.3.0, and a lower major
  // version.
  for (const char* version : {"4.3.0", "4.2.9", "4.3.0-beta.1", "3.99.99"}) {
    SCOPED_TRACE(version);
    publish(version, key.signature_file(package));
    auto offer = Updater(config).check();
    ASSERT_TRUE(offer.ok()) << offer.error();
    EXPECT_FALSE(offer->has_value());
  }
  publish("4.10.0", key.signature_file(package));
  auto newer = Updater(config).check();
  ASSERT_TRUE(newer.ok());
  // Version parts compare as numbers: 10 > 3. As strings, "4.10.0" would sort before "4.3.0".
  EXPECT_TRUE(newer->has_value()) << "4.10.0 is newer than 4.3.0";
}

// Every refusal leaves the system as it was: the installer never runs and no
// downloaded file stays behind.
TEST_F(UpdaterTest, RefusesAndChangesNothing) {
  testing::TestKey other;
  std::string sig = key.signature_file(package, "timestamp:1 file:probe.deb");
  std::string tampered = sig;
  // Both strings are 14 chars, so only the trusted comment changes.
  tampered.replace(tampered.find("file:probe.deb"), 14, "file:other.deb");
  // Half of the package, served under the signature for the whole package.
  site->put("truncated.deb", package.substr(0, package.size() / 2));

  struct Case {
    const char* name;
    std::string version, signature, file;
    const char* error;
  } cases[] = {
      {"bad signature", "4.4.0", key.signature_file(package + "x"), "probe.deb", "does not match its contents"},
      {"wrong key", "4.4.0", other.signature_file(package), "probe.deb", "signed with another key"},
      {"tampered trusted comment", "4.4.0", tampered, "probe.deb", "trusted comment does not match"},
      {"truncated download", "4.4.0", sig, "truncated.deb", "does not match its contents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The installer must never be asked to run in any of these cases.
    kestrelbay::testing::RecordingProcessRunner installer;
    publish(c.version, c.signature, c.file);
    Updater updater(config);
    auto offer = updater.check();
    ASSERT_TRUE(offer.ok()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    // check() succeeded in each case, so each refusal comes from verifying the download.
    auto done = updater.download_and_install(**offer, {});
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
    EXPECT_TRUE(installer.requests().empty());
    EXPECT_EQ(leftover_downloads(), 0u);
  }
  EXPECT_FALSE(probe_installed());
}

TEST_F(UpdaterTest, RefusesDowngradesPlainHttpAndUntrustedSites) {
  kestrelbay::testing::RecordingProcessRunner installer;
  publish("4.4.0", key.signature_file(package));
  auto offer = Updater(config).check();
  ASSERT_TRUE(offer.ok() && offer->has_value());

  // download_and_install checks the version again itself, so a forged offer with an older version
  // is refused.
  UpdateOffer forged = **offer;
  forged.version = "4.2.0";
  auto downgrade = Updater(config).download_and_install(forged, {});
  ASSERT_FALSE(downgrade.ok());
  EXPECT_NE(downgrade.error().find("not newer"), std::string::npos);

  UpdaterConfig http = config;
  // A plain http endpoint must be refused for its scheme, with "not https" in the error.
  http.endpoints = {"http://127.0.0.1:1/update.json"};
  auto plain = Updater(http).check();
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.error().find("not https"), std::string::npos);

  Json manifest = Json::parse(read_file(tmp.path() / "site/update.json"));
  // An https manifest that points at an http package is refused at check time already.
  manifest["platforms"]["linux-x86_64"]["url"] = "http://127.0.0.1:1/probe.deb";
  site->put("update.json", manifest.dump());
  auto plain_package = Updater(config).check();
  ASSERT_FALSE(plain_package.ok());
  EXPECT_NE(plain_package.error().find("not https"), std::string::npos);

  UpdaterConfig system_store = config;
  // Without the test CA the certificate check must fail, and the error keeps its "Update check
  // failed: " prefix.
  system_store.ca_file.clear();
  auto untrusted = Updater(system_store).check();
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
  EXPECT_EQ(untrusted.error().rfind("Update check failed: ", 0), 0u) << untrusted.error();

  EXPECT_TRUE(installer.requests().empty());
  EXPECT_FALSE(probe_installed());
}

TEST_F(UpdaterTest, AFailedInstallReportsTheInstallersReason) {
  kestrelbay::testing::RecordingProcessRunner installer;
  // The recorded installer answers with exit code 100 and two error lines.
  installer.answer_exit(100, "E: Unable to locate package\nE: dependency problems\n");
  publish("4.4.0", key.signature_file(package));
  Updater updater(config);
  auto offer = updater.check();
  ASSERT_TRUE(offer.ok() && offer->has_value());
  auto done = updater.download_and_install(**offer, {});
  ASSERT_FALSE(done.ok());
  // Only the last line of the installer's output is carried into the error.
  EXPECT_EQ(done.error(), "The installer failed: E: dependency problems");
  const auto requests = installer.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& argv = requests[0].args;
  // The last installer argument is the downloaded file, named with a kestrelbay-update- prefix
  // inside download_dir. It is removed after the failure.
  EXPECT_EQ(argv.back().find((config.download_dir / "kestrelbay-update-").string()), 0u);
  EXPECT_EQ(leftover_downloads(), 0u);
}

}  // namespace
}  // namespace kestrelbay::updater
