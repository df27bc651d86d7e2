#pragma once
#include <memory>

#include "core/dispatcher.hpp"

namespace kestrelbay {

// Every module's rows, assembled once; the only place that knows all modules.
std::shared_ptr<const core::CommandTable> build_command_table();

// The shell's own small commands (URL opener and the phone-only answers).
void register_shell_commands(core::CommandTable& table);

}  // namespace kestrelbay
