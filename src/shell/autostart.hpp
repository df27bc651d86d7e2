#pragma once
// Start at login through an XDG autostart entry.
#include <filesystem>
#include <string>
#include <vector>

namespace kestrelbay::shell {

// Quotes one argument for the Exec key of a desktop entry.
std::string desktop_exec_quote(const std::string& arg);
// The whole entry text for the program and its arguments.
std::string autostart_entry(const std::string& name, const std::filesystem::path& exe,
                            const std::vector<std::string>& args);

}  // namespace kestrelbay::shell
