/*
 * Checks a JSON manifest for a newer version, then downloads, verifies and installs its package.
 * check asks each endpoint in turn through https_fetch and builds an UpdateOffer from the first
 * answer; download_and_install re-checks that offer, parses key and signature before downloading,
 * streams the package into a private temporary file, verifies it through the same descriptor and
 * only then runs the installer. https_fetch drives libcurl with a FetchState that on_data updates
 * and https_fetch reads afterwards to pick its error.
 */
#include "updater/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>

#include "common/os_error.hpp"
#include "platform/process_runner.hpp"
#include "updater/minisign.hpp"

namespace kestrelbay::updater {
namespace fs = std::filesystem;

namespace {

// max_bytes caps the body whether or not the server declares a length; on_start gets that declared
// length, or nothing when unknown, once a 200 answer begins.
struct FetchOptions {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;
  std::size_t max_bytes;
  fs::path ca_file;
  std::function<bool(const char*, std::size_t)> sink;  // false stops the transfer
  std::function<void(std::optional<std::uint64_t>)> on_start;
  // What a failed transfer is called in its error.
  const char* failure = "Update download failed";
};

// Shared between https_fetch and on_data through libcurl's write-data pointer; handle lets on_data
// ask for status and length mid-transfer.
struct FetchState {
  const FetchOptions* options;
  std::size_t received = 0;
  bool started = false;
  bool too_large = false;
  bool sink_failed = false;
  long status = 0;
  CURL* handle = nullptr;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<FetchState*>(user);
  const std::size_t len = size * n;
  // Status and declared length are read on the first piece of body, when libcurl has the headers;
  // an unknown length of -1 never trips the size check.
  if (!st->started) {
    st->started = true;
    curl_easy_getinfo(st->handle, CURLINFO_RESPONSE_CODE, &st->status);
    if (st->status != 200) return len;  // the body of an error page is not kept
    curl_off_t length = -1;
    curl_easy_getinfo(st->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > static_cast<curl_off_t>(st->options->max_bytes)) {
      st->too_large = true;
      // Returning fewer bytes than given makes libcurl abort with a write error; the flag lets
      // https_fetch report the size problem instead.
      return 0;
    }
    if (st->options->on_start)
      st->options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                         : std::nullopt);
  }
  if (st->status != 200) return len;
  st->received += len;
  // The running total catches bodies with no declared length or longer than declared.
  if (st->received > st->options->max_bytes) {
    st->too_large = true;
    return 0;
  }
  if (!st->options->sink(data, len)) {
    st->sink_failed = true;
    return 0;
  }
  return len;
}

// https only, certificate and host checked, no redirects to anything but https.
Result<void> https_fetch(const std::string& url, const FetchOptions& options) {
  // libcurl's global setup runs once per process, before the first handle is made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (url.rfind("https://", 0) != 0) return Err("Refusing an update address that is not https: " + url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Err("Could not start an HTTP request");
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  FetchState st{&options};
  st.handle = h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // The first request and each of at most five redirects are limited to https.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  const CURLcode rc = curl_easy_perform(h);
  // These flags are checked before rc because the abort they cause also sets rc to a write error.
  if (st.too_large) return Err("The update download is larger than allowed");
  if (st.sink_failed) return Err("Could not save the update: " + last_os_error());
  if (rc != CURLE_OK) return Err(std::string(options.failure) + ": " + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  // With an empty body on_data never runs, so the status is read here.
  if (!st.started) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &st.status);
  if (st.status != 200) return Err("The update server answered " + std::to_string(st.status) + " for " + url);
  return Ok();
}

Result<void> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err("Could not create the update folder: " + os_error_text(ec));
  struct stat st {};
  // lstat does not follow a symlink, so a link in place of the folder fails the folder check; the
  // folder must also belong to the effective user.
  if (::lstat(dir.c_str(), &st) != 0) return Err("Could not read the update folder: " + last_os_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return Err("The update folder is not a folder of this user: " + dir.string());
  // chmod runs only when group or other bits are set.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return Err("Could not make the update folder private: " + last_os_error());
  return Ok();
}

std::vector<std::string> default_installer(const fs::path& package) {
  // apt-get resolves the package's dependencies; it waits a while for a busy package database.
  std::vector<std::string> argv = {"/usr/bin/apt-get", "install", "-y", "--no-install-recommends",
                                   "-o", "DPkg::Lock::Timeout=120", package.string()};
  if (::geteuid() != 0) argv.insert(argv.begin(), "/usr/bin/pkexec");
  return argv;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // Requires a leading digit, which keeps from_chars from taking a sign, fails on values that do
  // not fit an int, and consumes the digits from text.
  auto number = [&](int& out) {
    auto* first = text.data();
    auto* last = text.data() + text.size();
    if (first == last || !std::isdigit(static_cast<unsigned char>(*first))) return false;
    auto [p, ec] = std::from_chars(first, last, out);
    if (ec != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(p - first));
    return true;
  };
  // "v1.2.3-rc1" gives 1, 2, 3 and "rc1"; "1.2" or "1.2.3+b" gives nothing.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (!number(v.major) || text.empty() || text.front() != '.') return std::nullopt;
  text.remove_prefix(1);
  if (!number(v.minor) || text.empty() || text.front() != '.') return std::nullopt;
  text.remove_prefix(1);
  if (!number(v.patch)) return std::nullopt;
  if (!text.empty()) {
    if (text.front() != '-' || text.size() == 1) return std::nullopt;
    v.pre = std::string(text.substr(1));
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // Equal numbers fall back to the pre-release: a release beats any pre-release, and two
  // pre-releases compare as plain strings, so "alpha" comes before "beta".
  if (a.pre == b.pre) return 0;
  if (a.pre.empty()) return 1;
  if (b.pre.empty()) return -1;
  return a.pre < b.pre ? -1 : 1;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  // An empty installer command is replaced by the apt-get default, so installer_command is
  // callable in download_and_install.
  if (!config_.installer_command) config_.installer_command = default_installer;
}

Result<std::optional<UpdateOffer>> Updater::check() const {
  auto current = parse_version(config_.current_version);
  if (!current) return Err("The running version is not a version number: " + config_.current_version);
  if (config_.endpoints.empty()) return Err("No update endpoint is configured");
  std::string last_error;
  // Only a failed fetch moves on to the next endpoint; once a body arrives it alone decides, and a
  // bad manifest is an error rather than a reason to try another.
  for (const auto& endpoint : config_.endpoints) {
    std::string body;
    // Manifests are capped at 1 MiB and collected into body; no on_start is given.
    FetchOptions options{config_.connect_timeout, config_.manifest_timeout, std::size_t{1} << 20, config_.ca_file,
                         [&](const char* d, std::size_t n) {
                           body.append(d, n);
                           return true;
                         },
                         {}};
    options.failure = "Update check failed";
    auto fetched = https_fetch(endpoint, options);
    if (!fetched) {
      last_error = fetched.error();
      continue;
    }
    // Parsing without exceptions gives a non-object value on bad JSON, which the object check
    // rejects.
    Json manifest = Json::parse(body, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
      return Err("The update manifest is not valid");
    auto offered = parse_version(manifest["version"].get<std::string>());
    if (!offered) return Err("The update manifest names an invalid version");
    // The same or an older version is a successful check with no offer.
    if (compare_versions(*offered, *current) <= 0) return std::optional<UpdateOffer>{};
    const Json* entry = nullptr;
    if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object())
      if (auto e = p->find(config_.platform); e != p->end() && e->is_object()) entry = &*e;
    if (!entry || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
        !(*entry)["signature"].is_string())
      return Err("The update manifest has no package for " + config_.platform);
    UpdateOffer offer;
    offer.version = manifest["version"].get<std::string>();
    offer.body = manifest.value("notes", "");
    offer.date = manifest.value("pub_date", "");
    offer.current_version = config_.current_version;
    offer.url = (*entry)["url"].get<std::string>();
    offer.signature = (*entry)["signature"].get<std::string>();
    offer.raw = manifest;
    if (offer.url.rfind("https://", 0) != 0) return Err("Refusing an update address that is not https: " + offer.url);
    return std::optional<UpdateOffer>{std::move(offer)};
  }
  // Reached only when every endpoint failed to fetch; the last failure is reported.
  return Err(last_error);
}

Result<void> Updater::download_and_install(const UpdateOffer& offer, const ProgressSink& progress) const {
  // Checked again here: the offer may come from anywhere.
  auto current = parse_version(config_.current_version);
  auto offered = parse_version(offer.version);
  if (!current || !offered || compare_versions(*offered, *current) <= 0)
    return Err("Refusing to install version " + offer.version + ": it is not newer than " + config_.current_version);
  // Key and signature are parsed before the download, so a malformed one costs no transfer.
  auto key = parse_public_key(config_.public_key);
  if (!key) return Err(key.error());
  auto sig = parse_signature(offer.signature);
  if (!sig) return Err(sig.error());
  KB_TRY(make_private_dir(config_.download_dir));

  std::string pattern = (config_.download_dir / "kestrelbay-update-XXXXXX.deb").string();
  // mkstemps replaces the six X characters, keeps the last 4 characters ".deb", and creates the
  // file exclusively.
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return Err("Could not create the update file: " + last_os_error());
  const fs::path package = pattern;
  struct Cleanup {
    int fd;
    fs::path path;
    // Runs on every return after this point, success included, so the package is closed and
    // removed once the installer is done with it.
    ~Cleanup() {
      ::close(fd);
      ::unlink(path.c_str());
    }
  } cleanup{fd, package};

  FetchOptions options{config_.connect_timeout, config_.download_timeout, config_.max_package_bytes,
                       config_.ca_file,
                       [&](const char* d, std::size_t n) {
                         // Writes until the piece is done, retrying on EINTR and sending each
                         // partial write as a Progress event; a failed write stops the transfer
                         // through sink_failed.
                         while (n > 0) {
                           const ssize_t w = ::write(fd, d, n);
                           if (w < 0) {
                             if (errno == EINTR) continue;
                             return false;
                           }
                           d += w;
                           n -= static_cast<std::size_t>(w);
                           if (progress) progress({DownloadEvent::Progress, std::nullopt, static_cast<std::uint64_t>(w)});
                         }
                         return true;
                       },
                       [&](std::optional<std::uint64_t> length) {
                         if (progress) progress({DownloadEvent::Started, length, 0});
                       }};
  KB_TRY(https_fetch(offer.url, options));
  // The written bytes are synced before they are verified and installed; Finished is sent only
  // after that.
  if (::fsync(fd) != 0) return Err("Could not save the update: " + last_os_error());
  if (progress) progress({DownloadEvent::Finished, std::nullopt, 0});

  // Verify what is on disk now, through the descriptor we wrote it with.
  off_t offset = 0;
  // pread starts at offset 0 and moves its own offset, so the descriptor's write position does not
  // matter; a 0 return ends verify's loop.
  KB_TRY(verify(*key, *sig, [&](unsigned char* buf, std::size_t size) -> Result<std::size_t> {
    const ssize_t r = ::pread(fd, buf, size, offset);
    if (r < 0) return Err("Could not read the update: " + last_os_error());
    offset += r;
    return static_cast<std::size_t>(r);
  }));

  platform::ProcessRequest install;
  // The first element is the program, the rest its arguments; it runs under install_timeout.
  auto argv = config_.installer_command(package);
  if (argv.empty()) return Err("No installer is configured");
  install.program = argv.front();
  install.args.assign(argv.begin() + 1, argv.end());
  install.timeout = config_.install_timeout;
  auto ran = platform::process_runner().run(install);
  if (!ran) return Err("Could not start the installer: " + ran.error());
  if (!ran->succeeded()) {
    // Only the last line of the installer's standard error is kept, after trailing line breaks are
    // stripped.
    std::string why = ran->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    if (auto nl = why.rfind('\n'); nl != std::string::npos) why = why.substr(nl + 1);
    return Err("The installer failed" + (why.empty() ? std::string() : ": " + why));
  }
  return Ok();
}

// The URL and signature are left out; rawJson carries the whole manifest.
Json offer_json(const UpdateOffer& offer) {
  Json j = Json::object();
  j["version"] = offer.version;
  j["body"] = offer.body;
  j["date"] = offer.date;
  j["currentVersion"] = offer.current_version;
  j["rawJson"] = offer.raw;
  return j;
}

}  // namespace kestrelbay::updater
