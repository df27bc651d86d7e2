#pragma once
#include <filesystem>
#include <vector>

#include "platform/known_folders.hpp"

namespace kestrelbay::storage {

// The folders that may never be emptied or used as the Trash, built afresh from
// the environment: system folders, the removable-media parents, home, the XDG
// user folders and the XDG base folders.
std::vector<std::filesystem::path> protected_list(const platform::EnvLookup& env);

// Equality with a protected folder, never containment: a folder inside one is
// fine. A path without any plain name component ("/", "", ".", "/..") is always
// protected. Equal means component by component, or equal canonical forms.
bool is_protected(const std::filesystem::path& path,
                  const platform::EnvLookup& env = platform::process_env());

}  // namespace kestrelbay::storage
