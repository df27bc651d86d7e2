#include "sorter/commands.hpp"

namespace kestrelbay::sorter {

void register_commands(core::CommandTable& table) {}

}  // namespace kestrelbay::sorter
