#pragma once
// The user's home and the XDG folders, read from an environment lookup so that
// callers (and tests) decide which environment counts.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrelbay::platform {

// Value of an environment variable, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// $HOME when set, not empty and absolute.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env);

// The XDG user folders (desktop, documents, download, music, pictures, public
// share, templates, videos): from user-dirs.dirs in the config folder, else the
// usual defaults under home. A folder set to home itself is left out.
std::vector<std::filesystem::path> xdg_user_dirs(const EnvLookup& env);

// The XDG base folders (config, data, cache, state) and ~/.local.
std::vector<std::filesystem::path> xdg_base_dirs(const EnvLookup& env);

}  // namespace kestrelbay::platform
