/*
 * Builds the command table by letting each module add its rows to one fresh table. The table is
 * then handed out as const, so nothing can be added once assembly ends.
 */
#include "lib/command_table.hpp"

#include "calendar_availability/commands.hpp"
#include "folder_generator/commands.hpp"
#include "gallery/commands.hpp"
#include "safety/commands.hpp"
#include "settings/settings.hpp"
#include "sorter/commands.hpp"
#include "storage/commands.hpp"
#include "upload/commands.hpp"
#include "video_server/commands.hpp"

namespace kestrelbay {

std::shared_ptr<const core::CommandTable> build_command_table() {
  auto table = std::make_shared<core::CommandTable>();
  // Every row is registered before the table is returned, since no module can change it
  // afterwards.
  register_shell_commands(*table);
  settings::register_commands(*table);
  video_server::register_commands(*table);
  calendar_availability::register_commands(*table);
  gallery::register_commands(*table);
  safety::register_commands(*table);
  sorter::register_commands(*table);
  folder_generator::register_commands(*table);
  upload::register_commands(*table);
  storage::register_commands(*table);
  return table;
}

}  // namespace kestrelbay
