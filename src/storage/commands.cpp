#include "storage/commands.hpp"

namespace kestrelbay::storage {

void register_commands(core::CommandTable& table) {}

}  // namespace kestrelbay::storage
