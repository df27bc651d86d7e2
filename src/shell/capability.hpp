#pragma once
// The permissions of the page: which plug-in commands a window may call, and the
// paths and addresses those commands may touch. Nothing is run before these checks.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/shell_config.hpp"

namespace kestrelbay::shell {

// Values of the scope variables ($HOME, $APPDATA, $DOCUMENT, $DOWNLOAD).
struct ScopeVars {
  std::string home;
  std::string appdata;
  std::string document;
  std::string download;
};

// "**" matches anything; "*" matches anything but "/" unless star_crosses_slash;
// "?" matches one character.
bool glob_match(std::string_view pattern, std::string_view text, bool star_crosses_slash);

class Capability {
 public:
  Capability(const ShellConfig& config, ScopeVars vars);

  Result<void> allow_command(std::string_view window, std::string_view full_name) const;
  // An absolute path inside the file-system scope; ".." is resolved before matching.
  Result<std::string> allow_path(std::string_view path) const;
  // An address the opener may hand to the system; open_url has a scope of its own on top.
  Result<void> allow_url(std::string_view url, bool open_url_command) const;

 private:
  const ShellConfig& config_;
  std::vector<std::string> fs_patterns_;
};

std::string permission_error(std::string_view full_name, std::string_view window);

}  // namespace kestrelbay::shell
