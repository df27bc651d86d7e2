#pragma once
#include "core/dispatcher.hpp"

namespace kestrelbay::sorter {

// Adds this module's rows to the command table.
void register_commands(core::CommandTable& table);

}  // namespace kestrelbay::sorter
