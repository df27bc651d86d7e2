#include "upload/commands.hpp"

#include "upload/state.hpp"

namespace kestrelbay::upload {

void register_commands(core::CommandTable& table) {}

}  // namespace kestrelbay::upload
