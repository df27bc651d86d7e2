#pragma once
// What the page shows about the application itself, and the page's crash log.
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"

namespace kestrelbay::settings {

struct ChangeLog {
  std::string version;
  std::string content;
};
void to_json(Json& j, const ChangeLog& c);

inline constexpr const char* kBuildNumber = "106263";

std::string get_app_version();
Result<std::vector<ChangeLog>> get_changelogs(core::App app);
void log_frontend_error(core::App app, std::string message, std::string stack);

void register_commands(core::CommandTable& table);

}  // namespace kestrelbay::settings
