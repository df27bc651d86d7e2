#pragma once
#include "core/dispatcher.hpp"

namespace kestrelbay::upload {

// Rows of the remote pane's commands and the local drive list.
void register_file_commands(core::CommandTable& table);

}  // namespace kestrelbay::upload
