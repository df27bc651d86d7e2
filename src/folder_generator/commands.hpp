#pragma once
#include "core/dispatcher.hpp"

namespace kestrelbay::folder_generator {

// Adds this module's rows to the command table.
void register_commands(core::CommandTable& table);

}  // namespace kestrelbay::folder_generator
