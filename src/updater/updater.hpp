#pragma once
// Self-update from the maker's manifest: offers only a strictly newer version,
// downloads the package into a private folder, verifies its minisign signature
// over the very bytes on disk, and only then hands that file to the system's
// package installer. Any failure leaves the installed version as it was.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // https only
  std::string public_key;              // the 152-character base64 key text
  std::string current_version;
  std::string platform = "linux-x86_64";
  std::filesystem::path download_dir;  // made private (0700) before use
  // Trust store for the update site; empty: the system's.
  std::filesystem::path ca_file;
  std::size_t max_package_bytes = std::size_t{1} << 30;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds manifest_timeout{30'000};
  std::chrono::milliseconds download_timeout{30 * 60'000};
  // The installer's argument vector for a package path; by default apt-get
  // (through pkexec when not running as root).
  std::function<std::vector<std::string>(const std::filesystem::path& package)> installer_command;
  std::chrono::milliseconds install_timeout{15 * 60'000};
};

struct UpdateOffer {
  std::string version;
  std::string body;
  std::string date;
  std::string current_version;
  std::string url;
  std::string signature;
  Json raw;
};

// "Started" (content length or nothing), "Progress" (chunk length), "Finished".
struct DownloadEvent {
  enum Kind { Started, Progress, Finished } kind;
  std::optional<std::uint64_t> content_length;
  std::uint64_t chunk_length = 0;
};
using ProgressSink = std::function<void(const DownloadEvent&)>;

// Semantic versions "1.2.3" with an optional "-pre" part; nothing when not one.
struct Version {
  int major = 0, minor = 0, patch = 0;
  std::string pre;
};
std::optional<Version> parse_version(std::string_view text);
// Ordering of semantic versions (a pre-release sorts before its release).
int compare_versions(const Version& a, const Version& b);

class Updater {
 public:
  explicit Updater(UpdaterConfig config);
  // The offer when the manifest names a strictly newer version for this platform.
  Result<std::optional<UpdateOffer>> check() const;
  Result<void> download_and_install(const UpdateOffer& offer, const ProgressSink& progress) const;

 private:
  UpdaterConfig config_;
};

// The offer as the page's updater call answers it.
Json offer_json(const UpdateOffer& offer);

}  // namespace kestrelbay::updater
