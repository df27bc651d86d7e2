#include "calendar_availability/commands.hpp"

namespace kestrelbay::calendar_availability {

void register_commands(core::CommandTable& table) {}

}  // namespace kestrelbay::calendar_availability
